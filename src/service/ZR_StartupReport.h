// The daemon's start-up report to the process that ran "install": one line
// through a pipe, "R" once the command channel is bound and the programs are
// started, or "F" + the reason (and, after a unit separator, what the user can
// do about it) once the start-up has failed. The invoking process waits for it
// (bounded) and only then ends, with 0 or with 1 and the reason (and the
// advice, on a line of its own) on standard error.
#pragma once

#include <chrono>
#include <string>

class ZR_StartupReport {
public:
    // How long the invoking process waits for the report: beyond a normal
    // start (well under a second), the start-up may have to stop leftover
    // programs that ignore SIGTERM (about 20 seconds of stop passes).
    static constexpr std::chrono::seconds waitLimit{30};

    // Makes the pipe (close-on-exec). False when it cannot be made: the start-up
    // then goes on unreported.
    bool open();
    int readEnd() const { return readFd; }
    int writeEnd() const { return writeFd; }

    // In the invoking process: closes the write end, waits for the report and
    // returns the exit code of "install" (texts go to standard error).
    int waitInInvokingProcess();

    // In the daemon: hands the write end over to the process-wide reporter and
    // closes the read end.
    void adoptInDaemon();

    // Process-wide, in the daemon; the first report wins, later ones do nothing.
    static void ready();
    static void failed(const std::string &reason, const std::string &advice = "");

private:
    int readFd = -1;
    int writeFd = -1;
};
