#include "PageServer.h"

#include <filesystem>
#include <stdexcept>

#include "WebRig.h"

namespace webtest {

PageServer::PageServer(Scheme scheme, int port) : m_scheme(scheme), m_port(port)
{
    std::filesystem::create_directories(m_dir.file("root"));
    if (m_scheme == Scheme::Https) {
        int code = 0;
        const std::string out = testsupport::runShell(
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + m_dir.file("key.pem") + " -out " +
                m_dir.file("cert.pem") + " -days 2 -subj /CN=localhost 2>&1",
            &code);
        if (code != 0)
            throw std::runtime_error("openssl failed: " + out);
    }
    launch();
}

void PageServer::launch()
{
    std::vector<std::string> args{testsupport::sourceDir() + "/tests/manager/web/page_server.py",
                                  "--root", m_dir.file("root"), "--journal", m_dir.file("journal"),
                                  "--port", std::to_string(m_port)};
    if (m_scheme == Scheme::Https)
        args.insert(args.end(), {"--tls", m_dir.file("cert.pem"), m_dir.file("key.pem")});
    m_program = std::make_unique<BackgroundProgram>("/usr/bin/python3", args);
    m_port = std::stoi(m_program->firstLine());
}

void PageServer::put(const std::string &name, const std::string &content)
{
    const std::filesystem::path file = m_dir.file("root") + "/" + name;
    std::filesystem::create_directories(file.parent_path());
    testsupport::writeFile(file.string(), content);
}

void PageServer::putPage(const std::string &name, const std::string &title, const std::string &body)
{
    put(name, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" +
                  body + "</body></html>\n");
}

std::string PageServer::url(const std::string &path, const std::string &host) const
{
    return std::string(m_scheme == Scheme::Https ? "https" : "http") + "://" + host + ":" + std::to_string(m_port) +
           "/" + path;
}

int PageServer::requests(const std::string &path) const
{
    int count = 0;
    for (const auto &line : journalLines(m_dir.file("journal")))
        count += line == path;
    return count;
}

void PageServer::stop()
{
    m_program.reset();
}

void PageServer::restart()
{
    stop();
    launch();
}

} // namespace webtest
