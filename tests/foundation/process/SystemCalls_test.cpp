// Shell commands with captured standard output, and the system-information base.
// test-labels: tsan
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/process/SystemCalls.h"
#include "foundation/log/ZRLog.h"
#include "foundation/process/ZRSystemInfoBase.h"
#include "rig/TestSupport.h"

using namespace std::chrono_literals;
using zr::system_calls::doSystemCall;
using zr::system_calls::OutputMode;

namespace {

// Points TMPDIR at a fresh folder for the test and restores it afterwards.
class PrivateTmpDir {
public:
    // Saves whether TMPDIR was set, and its value, before pointing it at the new folder, so the
    // destructor can tell an unset variable from an empty one.
    explicit PrivateTmpDir(bool restore = true) : restore(restore)
    {
        const char *old = std::getenv("TMPDIR");
        if (old)
            saved = old;
        hadOld = old != nullptr;
        setenv("TMPDIR", dir.path().c_str(), 1);
    }
    ~PrivateTmpDir()
    {
        // A rig built with restore false leaves TMPDIR pointing at its folder, for commands that
        // outlive the test.
        if (!restore)
            return;
        if (hadOld)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    const std::string &path() const { return dir.path(); }
    // Counts what sits in the folder; tests use it to see that output files were removed.
    std::size_t entries() const
    {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.path()))
            ++n;
        return n;
    }

private:
    testsupport::TempDir dir;
    std::string saved;
    bool hadOld = false;
    bool restore;
};

} // namespace

TEST(SystemCalls, CapturesStandardOutput)
{
    PrivateTmpDir tmp;
    const std::pair<std::string, std::string> rows[] = {
        {"echo hello", "hello\n"},
        {"printf ''", ""},
        {"true", ""},
        {"echo to-stderr >&2", ""},
        {"printf 'a\\nb\\n\\n'; echo c >&2; exit 3", "a\nb\n\n"},
        {"printf 'x\\0y'", std::string("x\0y", 3)},
        {"head -c 200000 /dev/zero | tr '\\0' z", std::string(200000, 'z')},
        {"for i in 1 2 3; do echo $i; done | tac", "3\n2\n1\n"},
        {"no-such-command-here 2>/dev/null", ""},
    };
    // Each command goes through both entry points, which must give identical captured output,
    // including an embedded NUL byte and a 200000-byte stream.
    for (const auto &[command, output] : rows) {
        EXPECT_EQ(doSystemCall(command, 5000ms), output) << command;
        EXPECT_EQ(zr::system_calls::runCommandCapturingOutput(command), output) << command;
    }
    EXPECT_EQ(tmp.entries(), 0u); // every output file removed
}

TEST(SystemCalls, OutputFileIsPrivateAndNamedAsExpected)
{
    PrivateTmpDir tmp;
    // The command reports on its own output file: first its permission bits, then its path as read
    // from /proc.
    const std::string report = doSystemCall("stat -L -c %a /dev/stdout; readlink /proc/self/fd/1", 5000ms);
    const auto lf = report.find('\n');
    ASSERT_NE(lf, std::string::npos) << report;
    EXPECT_EQ(report.substr(0, lf), "600");
    // Drops the trailing newline: the length is the report size minus the first line, its newline
    // and the final newline.
    const std::string path = report.substr(lf + 1, report.size() - lf - 2);
    const std::string prefix = tmp.path() + "/command_output_";
    ASSERT_EQ(path.substr(0, prefix.size()), prefix) << path;
    // Exactly six characters sit between the prefix and the .txt ending.
    EXPECT_EQ(path.size(), prefix.size() + 6 + 4) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".txt");
    // By the time doSystemCall returns, its output file is gone.
    EXPECT_FALSE(testsupport::fileExists(path));

    // Unlike doSystemCall, this leaves the file it makes behind: the file exists, is empty and has
    // mode 600, and a second call names a different file.
    const std::string made = zr::system_calls::makeCommandOutputFilePath();
    ASSERT_EQ(made.substr(0, prefix.size()), prefix);
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_NE(zr::system_calls::makeCommandOutputFilePath(), made);
    unlink(made.c_str());
}

// TMPDIR only says where the output file goes: never what the shell runs.
TEST(SystemCalls, TmpDirCannotChangeTheCommand)
{
    testsupport::TempDir base;
    // Working inside a scratch folder means a stray "touch ran" would land exactly where the later
    // checks look.
    ASSERT_EQ(chdir(base.path().c_str()), 0);
    // A folder name that a shell would take for more commands (a file "ran"
    // in the working folder, or the redirect's output lost).
    const std::string odd = base.file("a b;touch ran;exit 7;$(touch ran)");
    ASSERT_TRUE(std::filesystem::create_directory(odd));
    setenv("TMPDIR", odd.c_str(), 1);
    EXPECT_EQ(doSystemCall("echo fine", 5000ms), "fine\n");
    EXPECT_FALSE(testsupport::fileExists(base.file("ran")));
    // Nothing is left inside the odd folder once the call returns.
    EXPECT_TRUE(std::filesystem::is_empty(odd));

    // A folder that does not exist: no output file, the command is not run.
    setenv("TMPDIR", base.file("missing").c_str(), 1);
    // Empty output and no ran file show that the command never ran when the output file could not
    // be made.
    EXPECT_EQ(doSystemCall("echo fine; touch ran", 5000ms), "");
    EXPECT_FALSE(testsupport::fileExists(base.file("ran")));
    unsetenv("TMPDIR");
    // Returns to the root so later tests do not run inside the scratch folder, which is removed
    // when this scope ends.
    ASSERT_EQ(chdir("/"), 0);
}

TEST(SystemCalls, SynchronousModes)
{
    PrivateTmpDir tmp;
    const std::string marker = tmp.path() + "/touched";
    // WithPendingOutput returns the captured text inside an optional; WithoutPendingOutput only
    // runs the command and returns nullopt.
    EXPECT_EQ(doSystemCall("echo sync", OutputMode::WithPendingOutput), std::optional<std::string>("sync\n"));
    EXPECT_EQ(doSystemCall("echo x > '" + marker + "'", OutputMode::WithoutPendingOutput), std::nullopt);
    // The marker file proves the command ran even though nothing was captured.
    EXPECT_EQ(testsupport::readFile(marker), "x\n");
    // an unknown mode runs the command without capturing
    EXPECT_EQ(doSystemCall("echo y >> '" + marker + "'", static_cast<OutputMode>(7)), std::nullopt);
    EXPECT_EQ(testsupport::readFile(marker), "x\ny\n");
    unlink(marker.c_str());
    // Neither mode leaves an output file behind.
    EXPECT_EQ(tmp.entries(), 0u);
}

namespace {

// Collects the lines of the DESKCORE log module while it is switched on.
class DeskcoreLines {
public:
    DeskcoreLines()
    {
        // Routes every log line into the vector and turns on the DESKCORE bit of the module mask;
        // the destructor undoes both in reverse order.
        ZRLog::init(false, nullptr, [this](const char *line) { lines.emplace_back(line); });
        getLogModulesMask() |= static_cast<uint64_t>(ZRLogModule::DESKCORE);
    }
    ~DeskcoreLines()
    {
        getLogModulesMask() &= ~static_cast<uint64_t>(ZRLogModule::DESKCORE);
        ZRLog::init(false, nullptr, {});
    }
    std::vector<std::string> lines;
};

} // namespace

TEST(SystemCalls, UnknownModeLogLine)
{
    PrivateTmpDir tmp;
    {
        // switched off: nothing
        std::vector<std::string> lines;
        ZRLog::init(false, nullptr, [&lines](const char *line) { lines.emplace_back(line); });
        // With DESKCORE switched off, the unsupported-mode warning is not emitted.
        doSystemCall("true", static_cast<OutputMode>(2));
        ZRLog::init(false, nullptr, {});
        EXPECT_TRUE(lines.empty());
    }
    DeskcoreLines log;
    doSystemCall("true", static_cast<OutputMode>(2));
    doSystemCall("true", OutputMode::WithoutPendingOutput);
    // Only the unknown mode logs; the WithoutPendingOutput call adds nothing.
    ASSERT_EQ(log.lines.size(), 1u);
    const std::string &line = log.lines[0];
    // The first 26 characters are the right-aligned file name and a colon; the next four
    // characters are not checked, and the rest is the module and the message.
    EXPECT_EQ(line.substr(0, 26), "          SystemCalls.cpp:");
    EXPECT_EQ(line.substr(30), " DESKCORE | doSystemCall: unsupported mode, we will use 'WithoutPendingOutput'\n");
}

namespace {

// A minimal subclass: collect does nothing, and allowOpenGL sets the base's protected flag
// directly.
class SystemInfo : public ZRSystemInfoBase {
public:
    void collect() override {}
    void allowOpenGL(bool allowed) { m_openGLAllowed = allowed; }
};

} // namespace

TEST(SystemInfoBase, OpenGLDescriptionAndAvailability)
{
    SystemInfo info;
    // Before any OpenGL info is set, the description has empty values and OpenGL counts as
    // unavailable.
    EXPECT_STREQ(info.getOpenGLDescription(), "Version - \nVendor - \nRenderer - ");
    EXPECT_FALSE(info.isOpenGLAvailable());

    OpenGLInfo gl{"Mesa", "3.3 Mesa 22", "llvmpipe", "GL_ARB_x", "3.30", 3, 3, true, 1};
    info.setOpenGLInfo(gl);
    EXPECT_EQ(info.getOpenGLVendor(), "Mesa");
    EXPECT_EQ(info.getOpenGLVersion(), "3.3 Mesa 22");
    EXPECT_EQ(info.getOpenGLRenderer(), "llvmpipe");
    EXPECT_EQ(info.getOpenGLMajorVersion(), 3);
    EXPECT_EQ(info.getOpenGLMinorVersion(), 3);
    EXPECT_EQ(info.openGLApi(), 1);
    // openGLApi returns a reference, so assigning through it changes the stored value.
    info.openGLApi() = 0;
    EXPECT_EQ(info.openGLApi(), 0);
    // built once: a later setOpenGLInfo does not change it
    EXPECT_STREQ(info.getOpenGLDescription(), "Version - \nVendor - \nRenderer - ");
    // Availability needs the flag allowed, supported true and a non-empty version; the later steps
    // switch each of these off in turn.
    EXPECT_TRUE(info.isOpenGLAvailable());
    info.allowOpenGL(false);
    EXPECT_FALSE(info.isOpenGLAvailable());
    info.allowOpenGL(true);
    gl.supported = false;
    info.setOpenGLInfo(gl);
    EXPECT_FALSE(info.isOpenGLAvailable());

    SystemInfo fresh;
    gl.supported = true;
    fresh.setOpenGLInfo(gl);
    {
        DeskcoreLines log;
        // A fresh object builds its description on the first request from the info set before it,
        // and logs that description once under DESKCORE.
        EXPECT_STREQ(fresh.getOpenGLDescription(), "Version - 3.3 Mesa 22\nVendor - Mesa\nRenderer - llvmpipe");
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].substr(0, 26), "     ZRSystemInfoBase.cpp:");
        EXPECT_EQ(log.lines[0].substr(30),
                  " DESKCORE | m_openGL Version - 3.3 Mesa 22\nVendor - Mesa\nRenderer - llvmpipe\n");
    }
    gl.version.clear();
    fresh.setOpenGLInfo(gl);
    EXPECT_FALSE(fresh.isOpenGLAvailable());
}

TEST(SystemInfoBase, DefaultsAndConstants)
{
    SystemInfo info;
    // The base returns fixed defaults: a rating of 70, network fields zeroed over the caller's
    // values, and zero uptime, memory and frequency.
    EXPECT_EQ(info.getPerformanceRating(), 70);
    std::string name = "n", address = "a", gateway = "g";
    std::uint16_t speed = 9;
    info.getNetworkAdapterInfo(name, speed, address, gateway);
    EXPECT_EQ(name + address + gateway, "");
    EXPECT_EQ(speed, 0);
    EXPECT_EQ(info.getUptimeSeconds(), 0);
    EXPECT_EQ(info.getTotalMemory(), 0);
    EXPECT_EQ(info.getCpuFrequency(), 0.0f);
    EXPECT_FALSE(info.isVirtualMachine());
    // These free functions are checked alongside the class: 96 DPI and no swap-interval
    // workaround.
    EXPECT_EQ(getDefaultDpi(), 96.0);
    EXPECT_FALSE(needsSwapIntervalWorkaround());
}

TEST(SystemCalls, TimeLimit)
{
    // Threads of timed-out commands outlive their calls: TMPDIR is not
    // changed back under them (this test comes last in the file).
    PrivateTmpDir tmp(false);
    // longer than the limit: "" now, the output file goes once the command ends
    EXPECT_EQ(doSystemCall("sleep 1; echo late", 50ms), "");
    // The timed-out command's output file still exists shortly after the call returns, then
    // disappears within ten seconds once the sleep ends.
    EXPECT_TRUE(testsupport::waitUntil([&] { return tmp.entries() == 1; }, 900ms));
    EXPECT_TRUE(testsupport::waitUntil([&] { return tmp.entries() == 0; }, 10s));

    // a limit of 0 (or less) does not wait
    EXPECT_EQ(doSystemCall("sleep 0.2; echo late", 0ms), "");
    // A negative limit behaves like a limit of zero.
    EXPECT_EQ(doSystemCall("sleep 0.2; echo late", -5ms), "");
    // Both zero-limit commands still finish in the background and remove their output files.
    EXPECT_TRUE(testsupport::waitUntil([&] { return tmp.entries() == 0; }, 10s));

    // within the limit the whole output comes back
    EXPECT_EQ(doSystemCall("sleep 0.1; echo in-time", 5000ms), "in-time\n");
}
