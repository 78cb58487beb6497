// Small helpers shared by the test programs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return dir; }
    std::string file(const std::string &name) const { return dir + "/" + name; }

private:
    std::string dir;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);
bool fileExists(const std::string &path);

// The lines of text without their line ends (a last line without one too).
std::vector<std::string> textLines(const std::string &text);
// The same without the empty ones.
std::vector<std::string> nonEmptyLines(const std::string &text);
// How often part occurs in text (overlapping occurrences each count).
std::size_t occurrences(const std::string &text, const std::string &part);

// What the program writes to its standard output (or error) between the two
// calls, as GoogleTest's CaptureStdout does; but the text goes to a nameless
// file in TMPDIR, not to the machine's /tmp.
void captureStdout();
std::string capturedStdout();
void captureStderr();
std::string capturedStderr();

// Runs /bin/sh -c CMD and returns its standard output; exitCode gets its status.
std::string runShell(const std::string &cmd, int *exitCode = nullptr);

// Polls cond every 5 ms until it holds or the limit passes; returns the last result.
// The default limit only ends a failing wait: it is far above what an event
// takes on a loaded machine (two cores, sanitizers, other builds running).
bool waitUntil(const std::function<bool()> &cond,
               std::chrono::milliseconds limit = std::chrono::seconds(120));

// True when the test runs inside the rig's sandbox (tests/rig/sandbox).
bool insideRig();

// True in the sanitizer builds (this program, and so the programs under test,
// built with AddressSanitizer or ThreadSanitizer). A test whose outcome is a
// race of speeds between the code under test and peers that are not
// instrumented (a flood of datagrams) judges the reading speed of the normal
// build only: the sanitizers check nothing there that the other tests of the
// same code do not.
constexpr bool sanitizerBuild()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

// For programs that start themselves (the benchmarks): unless already inside
// the rig, runs this program again in the rig's sandbox (private /tmp,
// settings folder, ports and pid namespace; needs root) with the same
// arguments and never returns; when the sandbox cannot be started, says so
// and ends the program with status 2. Inside the rig it returns at once.
void enterRig(int argc, char **argv);

// Folder of the built programs (the service and the programs it starts).
std::string binDir();
// Folder of the stand-ins of outside programs.
std::string fakesDir();
std::string sourceDir();

// A thread of a test that is always joined: a test that ends early (a failed
// ASSERT returns from the test body) would otherwise leave it joinable, and
// its destruction would abort the whole test program. Before that join the
// release runs, which lets the thread's blocking call return (e.g. by ending
// the process it waits for); a test that gets to its end joins with join().
class JoinedThread {
public:
    template <typename Body>
    JoinedThread(Body &&body, std::function<void()> release)
        : release(std::move(release)), thread(std::forward<Body>(body))
    {
    }
    ~JoinedThread()
    {
        if (thread.joinable()) {
            if (release)
                release();
            thread.join();
        }
    }
    JoinedThread(const JoinedThread &) = delete;
    JoinedThread &operator=(const JoinedThread &) = delete;
    void join() { thread.join(); }

private:
    std::function<void()> release;
    std::thread thread;
};

} // namespace testsupport
