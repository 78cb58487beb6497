// The operator's scripts of a daemon that root started run with no more
// rights than the accounts that control settings.json (which names them): as
// root when only root does, as the one other account (here the stranger, uid
// 65534) when it does, and not at all when several accounts or unnamed ones
// (a folder or file writable by a group or by everyone) do. First the walk of
// the settings path on its own, layout by layout; then the real daemon,
// started with "install", whose scripts record the account they ran as.
#include "rig/DaemonStation.h"
#include "rig/TestSupport.h"
#include "service/ZR_ScriptAccount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace daemonstation;
using testsupport::waitUntil;
namespace fs = std::filesystem;

namespace {

constexpr uid_t stranger = 65534;
constexpr uid_t otherStranger = 65533;

void own(const std::string &path, uid_t uid)
{
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
}

void mode(const std::string &path, mode_t bits)
{
    ASSERT_EQ(::chmod(path.c_str(), bits), 0) << path;
}

void makeFolder(const std::string &path)
{
    fs::create_directories(path);
    mode(path, 0755);
}

void makeFile(const std::string &path)
{
    testsupport::writeFile(path, "{}");
    mode(path, 0600);
}

// The stranger's account as the user database has it: group and groups.
struct StrangerAccount {
    gid_t gid = 0;
    std::set<gid_t> groups;
};

StrangerAccount strangerAccount()
{
    StrangerAccount account;
    const passwd *entry = ::getpwuid(stranger);
    if (entry == nullptr)
        return account;
    account.gid = entry->pw_gid;
    std::vector<gid_t> list(256);
    int count = static_cast<int>(list.size());
    if (::getgrouplist(entry->pw_name, entry->pw_gid, list.data(), &count) >= 0)
        account.groups.insert(list.begin(), list.begin() + count);
    return account;
}

enum class RunsAs { root, stranger, refused };

// ---------------------------------------------------------------------------
// The walk of the settings path

struct WalkCase {
    const char *name;
    // Lays the case out below the folder; returns the settings path to judge.
    std::function<std::string(const std::string &dir)> layout;
    std::set<uid_t> owners;
    RunsAs runsAs;
};

const WalkCase walkCases[] = {
    {"root's file in root's folders",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         return d + "/a/settings.json";
     },
     {}, RunsAs::root},
    {"the stranger's file",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         own(d + "/a/settings.json", stranger);
         return d + "/a/settings.json";
     },
     {stranger}, RunsAs::stranger},
    {"the stranger's settings folder",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         own(d + "/a", stranger);
         return d + "/a/settings.json";
     },
     {stranger}, RunsAs::stranger},
    {"the stranger's folder further up",
     [](const std::string &d) {
         makeFolder(d + "/a/b/c");
         makeFile(d + "/a/b/c/settings.json");
         own(d + "/a", stranger);
         return d + "/a/b/c/settings.json";
     },
     {stranger}, RunsAs::stranger},
    {"the stranger's link at the path, to root's file",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/b");
         makeFile(d + "/b/real.json");
         fs::create_symlink("../b/./real.json", d + "/a/settings.json");
         own(d + "/a/settings.json", stranger);
         return d + "/a/settings.json";
     },
     {stranger}, RunsAs::stranger},
    {"root's link to a folder of the stranger",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/c");
         makeFile(d + "/c/settings.json");
         own(d + "/c", stranger);
         fs::create_symlink(d + "/c", d + "/a/link");
         return d + "/a/link/settings.json";
     },
     {stranger}, RunsAs::stranger},
    {"root's links to root's file",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/b");
         makeFile(d + "/b/real.json");
         fs::create_symlink(d + "/b", d + "/a/folder");
         fs::create_symlink("folder/real.json", d + "/a/settings.json");
         return d + "/a/settings.json";
     },
     {}, RunsAs::root},
    {"the stranger's folder and another account's file",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         own(d + "/a", stranger);
         own(d + "/a/settings.json", otherStranger);
         return d + "/a/settings.json";
     },
     {stranger, otherStranger}, RunsAs::refused},
    {"a folder writable by everyone",
     [](const std::string &d) {
         makeFolder(d + "/a/b");
         makeFile(d + "/a/b/settings.json");
         mode(d + "/a", 0777);
         return d + "/a/b/settings.json";
     },
     {}, RunsAs::refused},
    {"a folder writable by its group",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         mode(d + "/a", 0775);
         return d + "/a/settings.json";
     },
     {}, RunsAs::refused},
    {"a sticky folder writable by everyone, root's file",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         mode(d + "/a", 01777);
         return d + "/a/settings.json";
     },
     {}, RunsAs::root},
    {"a file writable by its group",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         mode(d + "/a/settings.json", 0660);
         return d + "/a/settings.json";
     },
     {}, RunsAs::refused},
    {"no file",
     [](const std::string &d) {
         makeFolder(d + "/a");
         return d + "/a/settings.json";
     },
     {}, RunsAs::refused},
    {"a link to itself",
     [](const std::string &d) {
         makeFolder(d + "/a");
         fs::create_symlink("settings.json", d + "/a/settings.json");
         return d + "/a/settings.json";
     },
     {}, RunsAs::refused},
};

} // namespace

TEST(ScriptAccount, TheWalkNamesWhoControlsTheSettingsFile)
{
    ASSERT_TRUE(testsupport::insideRig());
    const StrangerAccount account = strangerAccount();
    ASSERT_NE(account.gid, 0u) << "the user database has no entry for uid " << stranger;
    for (const WalkCase &c : walkCases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = c.layout(dir.path());
        if (HasFatalFailure())
            return;

        const high_level::SettingsFileControl control = high_level::GetSettingsFileControl(path);
        if (c.runsAs != RunsAs::refused || !c.owners.empty()) {
            EXPECT_EQ(control.owners, c.owners);
        }
        EXPECT_EQ(control.unclear.has_value(), c.runsAs == RunsAs::refused && c.owners.size() < 2)
            << control.unclear.value_or("");

        const auto credentials = high_level::GetScriptCredentials(path);
        switch (c.runsAs) {
        case RunsAs::root:
            ASSERT_TRUE(credentials) << credentials.error();
            EXPECT_FALSE(credentials.value().has_value());
            break;
        case RunsAs::stranger:
            ASSERT_TRUE(credentials) << credentials.error();
            ASSERT_TRUE(credentials.value().has_value());
            EXPECT_EQ(credentials.value()->uid, stranger);
            EXPECT_EQ(credentials.value()->gid, account.gid);
            EXPECT_EQ(std::set<gid_t>(credentials.value()->groups.begin(), credentials.value()->groups.end()),
                      account.groups);
            break;
        case RunsAs::refused:
            EXPECT_FALSE(credentials);
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// The daemon

namespace {

const std::string settingsFolder = fs::path(settingsPath).parent_path().string();

struct DaemonCase {
    const char *name;
    // Gives the settings file or its folder away (the daemon rewrites the
    // file when it starts, keeping its owner, never its mode).
    std::function<void()> layout;
    RunsAs runsAs;
};

const DaemonCase daemonCases[] = {
    {"root's file in root's folder", [] {}, RunsAs::root},
    {"the stranger's file in root's folder", [] { own(settingsPath, stranger); }, RunsAs::stranger},
    {"the stranger's settings folder", [] { own(settingsFolder, stranger); }, RunsAs::stranger},
    {"the stranger's folder, another account's file",
     [] {
         own(settingsFolder, stranger);
         own(settingsPath, otherStranger);
     },
     RunsAs::refused},
    {"a settings folder writable by everyone", [] { mode(settingsFolder, 0777); }, RunsAs::refused},
};

void PrintTo(const DaemonCase &c, std::ostream *out) { *out << c.name; }

class DaemonScriptAccount : public DaemonTest, public ::testing::WithParamInterface<DaemonCase> {
protected:
    void TearDown() override
    {
        DaemonTest::TearDown();
        // The next case finds root's layout again.
        ::chown(settingsFolder.c_str(), 0, 0);
        ::chmod(settingsFolder.c_str(), 0755);
        ::lchown(settingsPath, 0, 0);
    }
};

// The lines a script wrote, each without its end.
std::vector<std::string> recorded(const std::string &file)
{
    return testsupport::nonEmptyLines(testsupport::readFile(file));
}

std::string repeated(unsigned id)
{
    const std::string text = std::to_string(id);
    return text + "\t" + text + "\t" + text + "\t" + text;
}

} // namespace

TEST_P(DaemonScriptAccount, ScriptsRunAsTheAccountThatControlsTheSettings)
{
    const DaemonCase &c = GetParam();
    std::error_code ec;
    fs::remove_all(serviceLogDir(), ec);

    // The script and the folder it records into are open to the stranger.
    testsupport::TempDir scripts;
    mode(scripts.path(), 0755);
    const std::string out = scripts.file("out");
    makeFolder(out);
    own(out, stranger);
    const std::string script = scripts.file("record-account");
    testsupport::writeFile(script, "#!/bin/sh\n"
                                   "{ grep -E '^(Uid|Gid):' /proc/self/status; id -G; } >\"" +
                                       out + "/$1.tmp\" && mv \"" + out + "/$1.tmp\" \"" + out + "/$1\"\n");
    mode(script, 0755);
    writeSettings({{"startScript", "\"" + script + " start\""}, {"stopScript", "\"" + script + " stop\""}});
    mode(settingsPath, 0600);
    c.layout();
    if (HasFatalFailure())
        return;

    // The daemon has groups of its own, which a script of another account
    // must not keep.
    const gid_t daemonGroups[] = {0, 4242};
    ASSERT_EQ(::setgroups(2, daemonGroups), 0);
    Station station;
    const pid_t daemon = expectStationStarted(station, station.install());
    ASSERT_GT(daemon, 0);

    if (c.runsAs == RunsAs::refused) {
        ASSERT_TRUE(waitUntil([] {
            const std::string log = serviceLog();
            return log.find("Refused to run the stop script: ") != std::string::npos &&
                   log.find("Refused to run the start script: ") != std::string::npos;
        })) << serviceLog();
        EXPECT_TRUE(fs::is_empty(out));
    } else {
        ASSERT_TRUE(waitUntil([&] { return fs::exists(out + "/start") && fs::exists(out + "/stop"); }))
            << serviceLog();
        for (const char *run : {"stop", "start"}) {
            SCOPED_TRACE(run);
            const std::vector<std::string> lines = recorded(out + "/" + run);
            ASSERT_EQ(lines.size(), 3u);
            if (c.runsAs == RunsAs::root) {
                EXPECT_EQ(lines[0], "Uid:\t" + repeated(0));
                EXPECT_EQ(lines[1], "Gid:\t" + repeated(0));
            } else {
                const StrangerAccount account = strangerAccount();
                EXPECT_EQ(lines[0], "Uid:\t" + repeated(stranger));
                EXPECT_EQ(lines[1], "Gid:\t" + repeated(account.gid));
                std::set<gid_t> groups;
                std::istringstream in(lines[2]);
                for (gid_t g; in >> g;)
                    groups.insert(g);
                EXPECT_EQ(groups, account.groups);
            }
        }
        EXPECT_EQ(serviceLog().find("Refused to run"), std::string::npos);
    }
    // The daemon itself is still root's.
    EXPECT_EQ(statusField(daemon, "Uid"), repeated(0));

    RunResult stopped = station.uninstall();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(waitExit(daemon), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DaemonScriptAccount, ::testing::ValuesIn(daemonCases),
                         [](const ::testing::TestParamInfo<DaemonCase> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name.push_back(*c);
                             }
                             return name;
                         });
