// The room service's fallback error file, "/tmp/tmp_kvrs_log": where the daemon
// reports what goes wrong before its own log is open.
#pragma once

#include <string>

// One line per entry: the application logger's record head at level 4, then the
// message. The first entry of a process empties the file, so it holds the
// entries of the latest process that wrote to it, oldest first.
//
// The file lies in a folder every user may write to, so it is opened without
// following a symbolic link, created readable and writable by its owner only,
// and left alone (the entries are dropped) when it is not a regular file of the
// user the process runs as.
class ZR_EarlyLog {
public:
    static constexpr const char *path = "/tmp/tmp_kvrs_log";

    // Appends one entry; reports nothing. Not thread-safe: the daemon writes it
    // only while its main thread is its only thread.
    static void write(const std::string &message);

private:
    static int openFile();
};
