// The program's log (utils::Logger) written into a fresh folder for the
// object's life, and read back. Header-only: the rig's library does not link
// the foundation library; the test programs that include this do.
#pragma once

#include <ios>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log/Logger.h"
#include "rig/TestSupport.h"

namespace testsupport {

class LogCapture {
public:
    LogCapture()
    {
        auto &logger = utils::Logger::instance();
        std::lock_guard<std::mutex> g(logger.lock());
        logger.close();
        logger.open(m_dir.path(), std::ios::out);
    }
    ~LogCapture()
    {
        auto &logger = utils::Logger::instance();
        std::lock_guard<std::mutex> g(logger.lock());
        logger.close();
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    bool isOpen() const
    {
        auto &logger = utils::Logger::instance();
        std::lock_guard<std::mutex> g(logger.lock());
        return logger.isOpen();
    }

    // Everything written so far.
    std::string text() const
    {
        auto &logger = utils::Logger::instance();
        std::lock_guard<std::mutex> g(logger.lock());
        return readFile(logger.path().string());
    }

    // The same, one entry per line.
    std::vector<std::string> lines() const { return textLines(text()); }

private:
    TempDir m_dir;
};

} // namespace testsupport
