// The ZRLog records written while a LogRecords exists, with the modules of
// the monitors layer (QTCORE, PRODUCT) enabled. One at a time; create it
// before the code under test starts its threads and let it go after they
// have stopped (the module mask is a plain value that they read).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace x11test {

class LogRecords {
public:
    LogRecords();
    ~LogRecords();
    LogRecords(const LogRecords &) = delete;
    LogRecords &operator=(const LogRecords &) = delete;

    std::vector<std::string> lines() const;
    // Whether a record ends with this text (the line feed left out).
    bool has(const std::string &text) const;
    // How many records end with this text.
    int count(const std::string &text) const;
    void clear();

private:
    uint64_t m_savedMask;
};

} // namespace x11test
