/*
 * Runs the crash_victim helper as a child process in a fresh temporary folder, waits for it to end
 * and keeps how it ended, when, and the dump and log folders it was given; CrashRun then reads
 * those folders on demand. The other functions drive the prebuilt minidump tools through runTool,
 * which forks, runs a program and returns its standard output and error together. makeSymbols must
 * run before stackwalk for frames to carry function names, because it moves each symbol file into
 * the folder layout that minidump_stackwalk searches. stackwalk splits the tool's "-m" output on
 * '|' into the crash line, module lines and frame lines.
 */
#include "manager/crash/CrashRun.h"

#include "rig/TestSupport.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace crashtest {

namespace {

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds become nanoseconds and are added to the nanosecond part, so run times can be
    // compared as a single number.
    return static_cast<long long>(now.tv_sec) * 1000000000ll + now.tv_nsec;
}

// Splits on every '|' and keeps empty fields: "a||b" gives {"a", "", "b"}, and an empty line gives
// {""}.
std::vector<std::string> splitFields(const std::string &line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = line.find('|', start);
        fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            return fields;
        start = bar + 1;
    }
}

} // namespace

std::vector<std::string> CrashRun::dumps() const
{
    std::vector<std::string> found;
    std::error_code ec;
    // With an error code a missing folder gives an empty list instead of throwing, so a run that
    // never created its dump folder reports no dumps.
    for (const auto &entry : fs::directory_iterator(dumpFolder, ec))
        if (entry.path().extension() == ".dmp")
            found.push_back(entry.path().string());
    return found;
}

std::string CrashRun::log() const
{
    std::string text;
    std::error_code ec;
    // Appends every file's text in the order the directory iterator returns them.
    for (const auto &entry : fs::directory_iterator(logFolder, ec))
        text += testsupport::readFile(entry.path().string());
    return text;
}

std::vector<std::string> CrashRun::logLines() const
{
    return testsupport::textLines(log());
}

std::string victimPath()
{
    return testsupport::besideTestProgram("crash_victim");
}

std::string toolsDir()
{
    const char *build = std::getenv("KESTROVA_BUILD_DIR");
    // With the build variable unset the path is relative to the current folder.
    return std::string(build ? build : ".") + "/tools/minidump/node_modules/minidump/bin/linux-x64";
}

CrashRun runVictim(const std::string &mode, bool killFromOutside, const std::string &dumpFolder)
{
    CrashRun run;
    run.folder = std::make_shared<testsupport::TempDir>();
    run.root = run.folder->path();
    fs::create_directories(run.root + "/logs");
    run.logFolder = run.root + "/logs";
    // The default dump folder ends with "/" and is not created here; creating it is left to the
    // handler in the victim.
    run.dumpFolder = dumpFolder.empty() ? run.root + "/crashlogs/roomManager/" : dumpFolder;
    const std::string ready = run.root + "/ready";

    // In the AddressSanitizer build the sanitizer's own SIGSEGV handler would be
    // the one installed before the crash handler, and it ends a program with
    // exit code 1 instead of the signal: leave SIGSEGV to its default action.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // Keeps any options already set and appends ours: "detect_leaks=1" becomes
    // "detect_leaks=1:handle_segv=0", while an unset or empty value gives just "handle_segv=0".
    const std::string asanOptions = std::string("ASAN_OPTIONS=") +
        (asan && *asan ? std::string(asan) + ":" : std::string()) + "handle_segv=0";
    // The victim gets its mode, the dump and log folders and the path of the file it writes when
    // ready.
    testsupport::SpawnedProgram victim(victimPath(), {mode, run.dumpFolder, run.logFolder, ready},
                                       testsupport::environmentWith({"ASAN_OPTIONS"}, {asanOptions}));
    if (killFromOutside) {
        // The signal may only be sent once the victim has written its ready file; otherwise it
        // could arrive before the handler is installed.
        if (!testsupport::waitUntil([&] { return testsupport::fileExists(ready); }, std::chrono::seconds(60)))
            throw std::runtime_error("crash_victim did not get ready");
        kill(victim.pid(), SIGSEGV);
    }
    // finish() waits for the victim's end, and endedNs is taken only after that.
    run.result = victim.finish();
    run.endedNs = monotonicNs();
    if (testsupport::fileExists(ready))
        run.crashStartNs = std::atoll(testsupport::readFile(ready).c_str());
    return run;
}

std::string libraryPath(const std::string &namePart)
{
    // In each maps line the path starts at the first '/'; the first line containing namePart
    // anywhere is returned, and an empty string when none matches.
    std::istringstream maps(testsupport::readFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(namePart) != std::string::npos)
            return line.substr(slash);
    }
    return {};
}

std::string runTool(const std::vector<std::string> &argv, int *exitCode)
{
    int pipeFds[2];
    // Close-on-exec stops the original pipe ends from reaching the new program; the dup2 copies on
    // descriptors 1 and 2 lose that flag and stay open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // 127 reports that exec failed, and _exit skips the parent's atexit handlers and buffers
        // inherited by the fork.
        _exit(127);
    }
    // The parent must close its write end, or read would never see end of file after the child
    // exits.
    close(pipeFds[1]);
    std::string out;
    std::array<char, 65536> buffer;
    for (;;) {
        ssize_t n = read(pipeFds[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

bool makeSymbols(const std::string &binary, const std::string &symbolDir)
{
    int code = -1;
    // dump_syms writes warnings to standard error: keep only the symbol file.
    const std::string symFile = symbolDir + "/tmp.sym";
    fs::create_directories(symbolDir);
    const std::string text = runTool(
        {"/bin/sh", "-c", "'" + toolsDir() + "/dump_syms' '" + binary + "' > '" + symFile + "' 2>/dev/null"},
        &code);
    if (code != 0)
        return false;
    std::ifstream in(symFile);
    std::string module, os, cpu, id, name;
    in >> module >> os >> cpu >> id >> name;
    if (module != "MODULE" || id.empty() || name.empty())
        return false;
    // Layout that minidump_stackwalk looks up: symbolDir/name/id/name.sym.
    const fs::path target = fs::path(symbolDir) / name / id / (name + ".sym");
    fs::create_directories(target.parent_path());
    // tmp.sym is a fixed name, so two makeSymbols calls on one folder must not run at the same
    // time.
    fs::rename(symFile, target);
    return true;
}

Stackwalk stackwalk(const std::string &dump, const std::string &symbolDir)
{
    Stackwalk walk;
    walk.raw = runTool(
        {"/bin/sh", "-c",
         "'" + toolsDir() + "/minidump_stackwalk' -m '" + dump + "' '" + symbolDir + "' 2>/dev/null"});
    for (const std::string &line : testsupport::textLines(walk.raw)) {
        const std::vector<std::string> f = splitFields(line);
        // Crash line: reason, address and crashing thread, with an empty thread field read as -1.
        if (f.size() >= 4 && f[0] == "Crash") {
            walk.crashReason = f[1];
            walk.crashAddress = f[2];
            walk.crashThread = f[3].empty() ? -1 : std::atoi(f[3].c_str());
        } else if (f.size() >= 3 && f[0] == "Module") {
            walk.modules.push_back(f[1]);
        } else if (f.size() >= 7 && !f[0].empty() && std::isdigit(static_cast<unsigned char>(f[0][0]))) {
            const std::size_t thread = static_cast<std::size_t>(std::atoi(f[0].c_str()));
            if (walk.frames.size() <= thread)
                walk.frames.resize(thread + 1);
            walk.frames[thread].push_back(f[3]);
        }
    }
    return walk;
}

bool inOrder(const std::vector<std::string> &haystack, const std::vector<std::string> &needles)
{
    // Each needle is searched from just after the previous match, so one entry never matches two
    // needles: haystack {"a x", "b", "a"} with needles {"a", "a"} matches at 0 and then at 2. An
    // empty needle list is always true.
    std::size_t at = 0;
    for (const std::string &needle : needles) {
        while (at < haystack.size() && haystack[at].find(needle) == std::string::npos)
            ++at;
        if (at == haystack.size())
            return false;
        ++at;
    }
    return true;
}

} // namespace crashtest
