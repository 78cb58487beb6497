// A local web server for the web manager's tests (page_server.py): HTTP, or
// HTTPS with a self-signed certificate for "localhost" made by openssl when
// the server is built. Pages are files of its folder, written by the test.
#pragma once

#include <memory>
#include <string>

#include "BackgroundProgram.h"
#include "rig/TestSupport.h"

namespace webtest {

class PageServer {
public:
    enum class Scheme { Http, Https };

    // Serves at a free port, or at the given one (to come back at the same
    // address after stop()).
    explicit PageServer(Scheme scheme = Scheme::Http, int port = 0);

    // Adds or replaces a file ("index.html", "download/report.txt").
    void put(const std::string &name, const std::string &content);
    // A page with the title and the body's HTML.
    void putPage(const std::string &name, const std::string &title, const std::string &body = {});

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT/" followed by the path (the host may be changed).
    std::string url(const std::string &path = {}, const std::string &host = "127.0.0.1") const;
    // How many GET requests asked for this path ("/index.html", "/").
    int requests(const std::string &path) const;

    void stop();
    void restart();

private:
    void launch();

    Scheme m_scheme;
    int m_port;
    testsupport::TempDir m_dir;
    std::unique_ptr<BackgroundProgram> m_program;
};

} // namespace webtest
