#include "rig/TestSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

struct Capture {
    int saved = -1; // the stream's own descriptor, while captured
    int file = -1;  // the nameless file that takes the text
};
Capture captures[3];

void flushStreams()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

void beginCapture(int fd)
{
    Capture &c = captures[fd];
    if (c.saved >= 0)
        throw std::runtime_error("the stream is captured already");
    const char *base = std::getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/kestrova-captured-XXXXXX";
    c.file = mkostemp(name.data(), O_CLOEXEC);
    if (c.file < 0)
        throw std::runtime_error("no file to capture the stream in");
    // Nameless from here on: nothing is left behind, whatever becomes of the test.
    unlink(name.c_str());
    flushStreams();
    c.saved = dup(fd);
    dup2(c.file, fd);
}

std::string endCapture(int fd)
{
    Capture &c = captures[fd];
    if (c.saved < 0)
        throw std::runtime_error("the stream is not captured");
    flushStreams();
    dup2(c.saved, fd);
    close(c.saved);
    c.saved = -1;
    std::string text;
    char buf[4096];
    off_t at = 0;
    for (ssize_t n; (n = pread(c.file, buf, sizeof buf, at)) > 0; at += n)
        text.append(buf, static_cast<std::size_t>(n));
    close(c.file);
    c.file = -1;
    return text;
}

} // namespace

void captureStdout() { beginCapture(STDOUT_FILENO); }
std::string capturedStdout() { return endCapture(STDOUT_FILENO); }
void captureStderr() { beginCapture(STDERR_FILENO); }
std::string capturedStderr() { return endCapture(STDERR_FILENO); }

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrova-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> textLines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> nonEmptyLines(const std::string &text)
{
    std::vector<std::string> out;
    for (std::string &line : textLines(text))
        if (!line.empty())
            out.push_back(std::move(line));
    return out;
}

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

std::string runShell(const std::string &cmd, int *exitCode)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        throw std::runtime_error("popen failed");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (exitCode)
        *exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

bool waitUntil(const std::function<bool()> &cond, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool insideRig()
{
    return std::getenv("KESTROVA_RIG_INSIDE") != nullptr;
}

void enterRig(int argc, char **argv)
{
    if (insideRig())
        return;
    namespace fs = std::filesystem;
    const fs::path build = fs::path(fakesDir()).parent_path().parent_path();
    setenv("KESTROVA_BUILD_DIR", build.c_str(), 1);
    setenv("KESTROVA_SOURCE_DIR", sourceDir().c_str(), 1);
    const std::string sandbox = sourceDir() + "/tests/rig/sandbox";
    const std::string init = (build / "tests/rig/rig-init").string();
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<char *> args{const_cast<char *>(sandbox.c_str()), const_cast<char *>("--init"),
                             const_cast<char *>(init.c_str()), const_cast<char *>("--"),
                             const_cast<char *>(self.c_str())};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(sandbox.c_str(), args.data());
    perror((std::string(program_invocation_short_name) + ": cannot enter the test rig").c_str());
    std::exit(2);
}

std::string binDir() { return KESTROVA_BIN_DIR; }
std::string fakesDir() { return KESTROVA_FAKES_DIR; }
std::string sourceDir() { return KESTROVA_SOURCE_DIR; }

} // namespace testsupport
