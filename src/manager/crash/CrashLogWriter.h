// Log records written while the process crashes: the application logger's
// record format, composed in a fixed buffer and written with one write(2) to a
// descriptor of the log file opened beforehand, so that no allocation and no
// wait for the logger's lock happens in a signal handler.
#pragma once

#include <cstddef>

namespace kv::crash {

class CrashLogWriter {
public:
    // Opens an appending descriptor to the application logger's current file
    // (standard error when the logger has none open) and notes the local
    // time's offset from UTC for the time stamps.
    CrashLogWriter();
    ~CrashLogWriter();
    CrashLogWriter(const CrashLogWriter &) = delete;
    CrashLogWriter &operator=(const CrashLogWriter &) = delete;

    // One record: "[time] LEVEL<padded to 20> file:line: stem::function: "
    // followed by the message parts and a line feed. The logger's lock is only
    // tried: when another thread holds it (perhaps the crashed one) the record
    // is written all the same, as one appending write. Async-signal-safe.
    void write(int level, int line, const char *fileName, const char *fileStem, const char *function,
               const char *message, const char *message2 = "");

private:
    int fd = -1;
    bool ownsFd = false;
    long utcOffsetSeconds = 0;
    char record[8192];
};

} // namespace kv::crash
