// Runs crash_victim in one of its modes with fresh dump and log folders and
// collects what the crash left: how the process ended, the dump files, the log
// text; and the Breakpad tools (from the build folder) and lldb to read dumps.
#pragma once

#include "rig/SpawnCapture.h"
#include "rig/TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace crashtest {

struct CrashRun {
    // The run's own temporary folder (under TMPDIR), removed with the last
    // copy of the run.
    std::shared_ptr<testsupport::TempDir> folder;
    std::string root; // its path
    std::string dumpFolder; // as handed to the handler (ends with "/")
    std::string logFolder;
    testsupport::SpawnResult result;
    long long crashStartNs = 0; // monotonic time the victim noted before crashing
    long long endedNs = 0; // monotonic time its end was seen

    std::vector<std::string> dumps() const; // full paths of the *.dmp files
    std::string log() const; // the one log file's text
    std::vector<std::string> logLines() const;
};

// Runs the victim; killFromOutside sends SIGSEGV once it is ready. A dump
// folder that is not given is "<root>/crashlogs/roomManager/" (not created).
CrashRun runVictim(const std::string &mode, bool killFromOutside = false, const std::string &dumpFolder = {});

std::string victimPath();
// Folder of the prebuilt minidump_stackwalk, minidump_dump and dump_syms.
std::string toolsDir();
// Writes the Breakpad symbol file of binary under symbolDir in the layout
// minidump_stackwalk looks up; returns false when dump_syms fails.
bool makeSymbols(const std::string &binary, const std::string &symbolDir);

// Path of a shared library this test program runs with (the victim runs with
// the same), found by a piece of its file name such as "/libc.so".
std::string libraryPath(const std::string &namePart);

// Runs a program with arguments; standard output and error together.
std::string runTool(const std::vector<std::string> &argv, int *exitCode = nullptr);

// Machine-readable stackwalk ("-m") of a dump, split in fields.
struct Stackwalk {
    std::string crashReason;
    std::string crashAddress;
    int crashThread = -1;
    // frames[thread] = function names in frame order (empty when unknown)
    std::vector<std::vector<std::string>> frames;
    std::vector<std::string> modules; // code file names
    std::string raw;
};
Stackwalk stackwalk(const std::string &dump, const std::string &symbolDir);

// True when needles appear in haystack in this order, each after the previous.
bool inOrder(const std::vector<std::string> &haystack, const std::vector<std::string> &needles);

} // namespace crashtest
