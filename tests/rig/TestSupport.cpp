#include "rig/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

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

std::string binDir() { return KESTROVA_BIN_DIR; }
std::string fakesDir() { return KESTROVA_FAKES_DIR; }
std::string sourceDir() { return KESTROVA_SOURCE_DIR; }

} // namespace testsupport
