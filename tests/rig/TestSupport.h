// Small helpers shared by the test programs.
#pragma once

#include <chrono>
#include <functional>
#include <string>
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

// Runs /bin/sh -c CMD and returns its standard output; exitCode gets its status.
std::string runShell(const std::string &cmd, int *exitCode = nullptr);

// Polls cond every 5 ms until it holds or the limit passes; returns the last result.
// The default limit only ends a failing wait: it is far above what an event
// takes on a loaded machine (two cores, sanitizers, other builds running).
bool waitUntil(const std::function<bool()> &cond,
               std::chrono::milliseconds limit = std::chrono::seconds(120));

// True when the test runs inside the rig's sandbox (tests/rig/sandbox).
bool insideRig();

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

} // namespace testsupport
