// A gate in front of the files of one folder: every open of a file in it
// (also one that creates the file) waits until the gate lets it pass
// (fanotify permission events; needs root). For each such open the hook runs
// first, on the gate's own thread, with the opener's pid, the file's name and
// a read-write descriptor of the opened file: so a test can act on a file at
// the moment another program opens it, before that program can read it or
// take its lock. The hook must not open anything in the folder itself (that
// open would wait for the gate): it works through the descriptor it is given
// (read, write, flock; such use is never reported to the gate). Opens of the
// folder itself pass unseen.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace testsupport {

class OpenGate {
public:
    using Hook = std::function<void(pid_t opener, const std::string &name, int file)>;

    OpenGate(const std::string &folder, Hook hook);
    // Lets every open pass again.
    ~OpenGate();
    OpenGate(const OpenGate &) = delete;
    OpenGate &operator=(const OpenGate &) = delete;

    // Empty while the gate stands; otherwise why it could not be set up.
    const std::string &failure() const { return error; }

private:
    void run();

    Hook hook;
    std::string error;
    int notify = -1;
    int stopPipe[2] = {-1, -1};
    std::thread thread;
};

} // namespace testsupport
