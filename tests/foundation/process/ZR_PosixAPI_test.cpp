// The wait-status decoder and the argument checks that need no process.
#include "foundation/process/ZR_PosixAPI.h"

#include <gtest/gtest.h>

#include <cerrno> // program_invocation_short_name
#include <string>

using low_level::ProcessInfo;
using low_level::ProcessState;
using low_level::ZR_PosixAPI;

// Each row pairs a raw status with the state and text it must decode to. The exit rows keep the
// exit code in the high byte, so 0x0300 reads as exit code 3, and among exit statuses only code 0
// gives Finished.
TEST(ZR_PosixAPI, DescribeWaitStatusTable)
{
    // This text is shared by every signal that the decoder groups as a termination, with or
    // without the core-dump bit.
    const std::string terminated =
        "The process was terminated by signal(Terminate, abort, bus error, segv and etc)";
    struct Row {
        int status;
        ProcessState state;
        std::string text;
    };
    const Row rows[] = {
        {0x0000, low_level::Finished, "The process exited with exit code=0"},
        {0x0100, low_level::Failed, "The process exited with exit code=1"},
        {0x0300, low_level::Failed, "The process exited with exit code=3"},
        {0xff00, low_level::Failed, "The process exited with exit code=255"},
        {0x0001, low_level::Continued, "The process was continued"},
        {0x0012, low_level::Continued, "The process was continued"},
        {0x0002, low_level::Failed, "The process was interrupted by signal(SIGINT)"},
        {0x0006, low_level::Failed, terminated},
        {0x0007, low_level::Failed, terminated},
        {0x0008, low_level::Failed, terminated},
        {0x0009, low_level::Failed, terminated},
        {0x000b, low_level::Failed, terminated},
        {0x000f, low_level::Failed, terminated},
        {0x0086, low_level::Failed, terminated}, // SIGABRT with a core dump
        {0x0011, low_level::Finished, "The child process was stoped or terminated"},
        {0x0013, low_level::Stopped, "The process was stopped"},
        {0x0003, low_level::Undefined, "Undefined process status"},
        {0x000a, low_level::Undefined, "Undefined process status"},
        {0x137f, low_level::Stopped, "The process stoped by signal with number=19"},
        {0x057f, low_level::Stopped, "The process stoped by signal with number=5"},
        {0xffff, low_level::Continued, "The process was resumed by signal=SIGCONT"},
        {0x00ff, low_level::Undefined, "Undefined process state"},
    };
    for (const Row &row : rows) {
        const auto info = ZR_PosixAPI::describeWaitStatus(row.status);
        EXPECT_EQ(info.state, row.state) << std::hex << row.status;
        EXPECT_EQ(info.description, row.text) << std::hex << row.status;
        // The raw status is carried through into the result unchanged.
        EXPECT_EQ(info.waitStatus, row.status);
    }
}

TEST(ZR_PosixAPI, SignalIndexAboveTwoIsRefused)
{
    // SendSignal returns an optional error message that is empty on success. Signal type 3 lies
    // past the accepted types 0 to 2.
    const auto error = ZR_PosixAPI::SendSignal(ProcessInfo(ZR_PosixAPI::getCurrentProcessId()), 3);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "ZR_PosixAPI::SendSignal: Unknow signal type");
}

TEST(ZR_PosixAPI, PidsBelowOneAreNeverSignalled)
{
    // kill(2) would take 0 as the own process group and -1 as every process.
    for (const std::int64_t pid : {0ll, -1ll, -5ll, 1ll << 40}) {
        // Type 0 is a valid type here, so the refusal comes from the id check alone.
        const auto error = ZR_PosixAPI::SendSignal(ProcessInfo(pid), 0);
        ASSERT_TRUE(error.has_value()) << pid;
        // rfind from position 0 tests that the message starts with the prefix, because the id
        // itself follows it.
        EXPECT_EQ(error->rfind("ZR_PosixAPI::SendSignal: Invalid process id=", 0), 0u) << *error;
        // isProcessAlive answers false for these ids as well, including 1<<40, which does not fit
        // a 32-bit pid.
        EXPECT_FALSE(ZR_PosixAPI::isProcessAlive(ProcessInfo(pid)));
    }
}

TEST(ZR_PosixAPI, SearchProcessRejectsEmptyNames)
{
    // A name that is empty after its last '/' or '\\' counts as empty, so both path styles are cut
    // down to their last component.
    for (const char *name : {"", "/opt/x/", "C:\\dir\\"}) {
        const auto result = ZR_PosixAPI::SearchProcess(name);
        ASSERT_FALSE(result.hasValue()) << name;
        EXPECT_EQ(result.error(), "ZR_PosixAPI::SearchProcess: Process name is empty");
    }
}

TEST(ZR_PosixAPI, OwnIdAndExecutable)
{
    EXPECT_EQ(ZR_PosixAPI::getCurrentProcessId(), static_cast<std::int64_t>(getpid()));
    const auto exe = ZR_PosixAPI::getCurrentExecutablePath();
    // The expected path is /proc/self/exe with every link resolved, so getCurrentExecutablePath
    // must return the canonical form.
    EXPECT_EQ(exe, std::filesystem::canonical("/proc/self/exe"));
    EXPECT_EQ(exe.filename(), program_invocation_short_name);
}

TEST(ZR_PosixAPI, ChildListOfMissingProcess)
{
    // pid_max is at most 2^22: this pid never exists.
    const auto result = ZR_PosixAPI::GetChildsProcessInfo(ProcessInfo(5000000));
    ASSERT_FALSE(result.hasValue());
    // The message names the main thread's children file under /proc, the path GetChildsProcessInfo
    // tries to open.
    EXPECT_EQ(result.error(), "ZR_PosixAPI::GetChildsProcessInfo: Can`t open file=/proc/5000000/task/"
                              "5000000/children to read childs pid");
}
