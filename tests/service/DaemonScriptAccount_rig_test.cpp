// The operator's scripts of a daemon that root started run with no more
// rights than the accounts that control settings.json (which names them) or
// the files the script's line runs (the script, a script a shell is given,
// the interpreter a "#!" line names): as root when only root does, as the one
// other account (here the stranger, uid 65534) when it does, in that
// account's environment with the session's display and language, and not at
// all when several accounts or unnamed ones (a folder or file writable by a
// group or by everyone, a missing file anyone may create) do. First the walks
// of the settings path and the script's line on their own, layout by layout;
// then the real daemon, started with "install", whose scripts record the
// account and the environment they ran with.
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
#include <utility>
#include <vector>

using namespace daemonstation;
using testsupport::waitUntil;
namespace fs = std::filesystem;

namespace {

constexpr uid_t otherStranger = 65533;

// Changes the owner and group of the path itself to the same id, and lchown does not follow a
// link, so the link cases give away the link and not its target. A failed ASSERT here only returns
// from this helper, which is why the callers check HasFatalFailure afterwards.
void own(const std::string &path, uid_t uid)
{
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
}

// Unlike own, chmod follows a link, so this sets the mode of the file or folder a link points to.
void mode(const std::string &path, mode_t bits)
{
    ASSERT_EQ(::chmod(path.c_str(), bits), 0) << path;
}

// Only the last folder of the path is set to 0755 here. Folders made on the way, such as a and b
// of a/b/c, keep the mode the umask leaves them.
void makeFolder(const std::string &path)
{
    fs::create_directories(path);
    mode(path, 0755);
}

// The mode is set after the write, so the file ends at 0600 whatever mode writeFile created it
// with: only its owner may change it.
void makeFile(const std::string &path)
{
    testsupport::writeFile(path, "{}");
    mode(path, 0600);
}

// Scripts start at 0755, which leaves them writable by their owner only. The cases that give a
// script to an account or widen its mode do so afterwards.
void makeScript(const std::string &path, const std::string &firstLine = "#!/bin/sh")
{
    testsupport::writeFile(path, firstLine + "\n");
    mode(path, 0755);
}

// The variables of the session's display and language, which a script of
// another account is given from the daemon's environment, and others of the
// same session (some named much alike) that it is not given.
const std::vector<std::string> sessionVariables = {
    "DISPLAY=:7",       "WAYLAND_DISPLAY=wayland-3", "XDG_SESSION_TYPE=x11", "LANG=de_DE.UTF-8",
    "LC_TIME=en_GB.UTF-8", "LC_ALL=C.UTF-8",         "TZ=Europe/Berlin"};
// Each of these is near a session name (LANGUAGE beside LANG, LCX beside the LC_ prefix, DISPLAYS
// beside DISPLAY), so a match on prefixes would let them through to the stranger's script. The
// expected environments leave them out.
const std::vector<std::string> otherVariables = {"LANGUAGE=de", "XDG_RUNTIME_DIR=/run/user/0", "LCX=1",
                                                 "DISPLAYS=:8"};

// Leaves this process's environment without any variable of the display and
// the language: those a test gives are then the only ones.
void clearSessionVariables()
{
    // The names are gathered first and unset afterwards, because unsetenv changes environ while
    // the loop is still walking it.
    std::vector<std::string> names;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        // The name is the text before the first '='. An entry with no '=' gives npos, and substr
        // then keeps the whole text.
        const std::string name = text.substr(0, text.find('='));
        // rfind(…, 0) == 0 is a prefix test: LC_TIME and LC_ALL match and LCX does not. LANGUAGE
        // is not in the list, so it stays.
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XDG_SESSION_TYPE" || name == "LANG" ||
            name == "TZ" || name.rfind("LC_", 0) == 0)
            names.push_back(name);
    }
    for (const std::string &name : names)
        ::unsetenv(name.c_str());
}

// The stranger's account as the user database has it: group, groups and the
// environment a program started for it gets.
struct StrangerAccount {
    // A gid of 0 means the user database had no entry; the walk test asserts on exactly that.
    gid_t gid = 0;
    std::set<gid_t> groups;
    // The five variables a program started for the account is expected to get, before the
    // session's variables are added.
    std::set<std::string> environment;
};

StrangerAccount strangerAccount()
{
    StrangerAccount account;
    // If the uid has no entry, the account is returned with gid 0 and empty sets.
    const passwd *entry = ::getpwuid(stranger);
    if (entry == nullptr)
        return account;
    account.gid = entry->pw_gid;
    const std::string name = entry->pw_name;
    // The expected environment comes from the database entry, with a fixed PATH. The script's
    // environment must equal this set plus the session variables, with nothing else.
    account.environment = {"HOME=" + std::string(entry->pw_dir), "USER=" + name, "LOGNAME=" + name,
                           "SHELL=" + std::string(entry->pw_shell), "PATH=/usr/local/bin:/usr/bin:/bin"};
    // There is room for 256 groups. getgrouplist stores the real number in count on success and
    // returns -1 if there are more, in which case groups stays empty.
    std::vector<gid_t> list(256);
    int count = static_cast<int>(list.size());
    // getgrouplist also lists the primary gid passed to it, so groups holds pw_gid as well as the
    // extra groups.
    if (::getgrouplist(entry->pw_name, entry->pw_gid, list.data(), &count) >= 0)
        account.groups.insert(list.begin(), list.begin() + count);
    return account;
}

// root means the script runs unchanged as the daemon's root, stranger means it runs with the
// stranger's ids and environment, and refused means it is not started.
enum class RunsAs { root, stranger, refused };

// ---------------------------------------------------------------------------
// The walks of the settings path and the script's

// The settings file and the script's line it names; a layout of the settings
// file alone names a script of root's.
struct Paths {
    // The constructor is not explicit, so a layout lambda that returns only the settings path as a
    // string is converted here and gets /bin/sh with no arguments as its line.
    Paths(std::string settingsFile, std::string scriptFile = "/bin/sh",
          std::vector<std::string> arguments = {})
        : settings(std::move(settingsFile)), script(std::move(scriptFile)), args(std::move(arguments))
    {
    }
    std::string settings;
    std::string script;
    std::vector<std::string> args;
};

// owners is the set of non-root accounts expected to control the settings file and the line
// together; an empty set means root alone.
struct WalkCase {
    const char *name;
    // Lays the case out below the folder; returns the paths to judge.
    std::function<Paths(const std::string &dir)> layout;
    // Of the settings file and the script's line together.
    std::set<uid_t> owners;
    RunsAs runsAs;
};

// Each case is laid out in a fresh temporary folder, and its expected owners and decision are
// checked against the walks and against GetScriptAccount.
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
         // The relative target, with its "./", resolves from a to root's file in b. Only the link
         // is the stranger's, yet the stranger can point it elsewhere, so the stranger counts.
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
         // The link and its folder are root's, but the file sits in the stranger's folder c, which
         // the stranger may change, so the stranger counts.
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
         // The file is reached through two of root's links, one inside the other's target; every
         // step is root's, so the script runs as root.
         fs::create_symlink("folder/real.json", d + "/a/settings.json");
         return d + "/a/settings.json";
     },
     {}, RunsAs::root},
    {"the stranger's folder and another account's file",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         own(d + "/a", stranger);
         // Two different accounts control the path, so the case is refused and both are expected
         // among the owners.
         own(d + "/a/settings.json", otherStranger);
         return d + "/a/settings.json";
     },
     {stranger, otherStranger}, RunsAs::refused},
    {"a folder writable by everyone",
     [](const std::string &d) {
         makeFolder(d + "/a/b");
         makeFile(d + "/a/b/settings.json");
         // a is writable by everyone, so anyone may rename b and put a file of their own at the
         // path; nobody can be named, and the case is refused.
         mode(d + "/a", 0777);
         return d + "/a/b/settings.json";
     },
     {}, RunsAs::refused},
    {"a folder writable by its group",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         // A group-writable folder lets unnamed members of the group replace the file, so it is
         // refused.
         mode(d + "/a", 0775);
         return d + "/a/settings.json";
     },
     {}, RunsAs::refused},
    {"a sticky folder writable by everyone, root's file",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         // The sticky bit stops other accounts from removing or renaming root's file in this
         // folder, so the folder's 0777 does not take root's file away.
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
         // A missing settings file is refused even in root's own folder. A missing script in
         // root's folder, further down, runs as root.
         return d + "/a/settings.json";
     },
     {}, RunsAs::refused},
    {"a link to itself",
     [](const std::string &d) {
         makeFolder(d + "/a");
         // A link to itself never resolves; the case is refused with no owner, and the walk is
         // expected to report it as unclear.
         fs::create_symlink("settings.json", d + "/a/settings.json");
         return d + "/a/settings.json";
     },
     {}, RunsAs::refused},
    // Root's settings file naming a script of another account's.
    {"the stranger's script in root's folder",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/a/script");
         own(d + "/a/script", stranger);
         // A case that names a script returns the full Paths. The script is the line's first word,
         // with no arguments.
         return Paths(d + "/a/settings.json", d + "/a/script");
     },
     {stranger}, RunsAs::stranger},
    {"root's script in the stranger's folder",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/s");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/s/script");
         // Root's script in the stranger's folder can be replaced by the folder's owner, so the
         // stranger counts.
         own(d + "/s", stranger);
         return Paths(d + "/a/settings.json", d + "/s/script");
     },
     {stranger}, RunsAs::stranger},
    {"the stranger's script in a sticky folder writable by everyone",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/t");
         // In the sticky folder only the script's owner may replace it, so the stranger's file
         // makes the stranger the owner. Root's file in the same folder, in the next case, stays
         // root's.
         mode(d + "/t", 01777);
         makeFile(d + "/a/settings.json");
         makeScript(d + "/t/script");
         own(d + "/t/script", stranger);
         return Paths(d + "/a/settings.json", d + "/t/script");
     },
     {stranger}, RunsAs::stranger},
    {"root's script in a sticky folder writable by everyone",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/t");
         mode(d + "/t", 01777);
         makeFile(d + "/a/settings.json");
         makeScript(d + "/t/script");
         return Paths(d + "/a/settings.json", d + "/t/script");
     },
     {}, RunsAs::root},
    {"the stranger's link to root's script",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/a/real");
         // The link is relative and resolves beside itself to root's script; only the link is the
         // stranger's.
         fs::create_symlink("real", d + "/a/script");
         own(d + "/a/script", stranger);
         return Paths(d + "/a/settings.json", d + "/a/script");
     },
     {stranger}, RunsAs::stranger},
    {"the stranger's settings file and script",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/a/script");
         own(d + "/a/settings.json", stranger);
         own(d + "/a/script", stranger);
         return Paths(d + "/a/settings.json", d + "/a/script");
     },
     {stranger}, RunsAs::stranger},
    {"the stranger's settings file, another account's script",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/a/script");
         own(d + "/a/settings.json", stranger);
         // Two accounts, one for the settings and one for the script, give a refusal.
         own(d + "/a/script", otherStranger);
         return Paths(d + "/a/settings.json", d + "/a/script");
     },
     {stranger, otherStranger}, RunsAs::refused},
    {"a script writable by its group",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/a/script");
         // A group-writable script is refused, just as a group-writable settings file is.
         mode(d + "/a/script", 0775);
         return Paths(d + "/a/settings.json", d + "/a/script");
     },
     {}, RunsAs::refused},
    {"a script in a folder writable by everyone",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/w");
         // The script's folder is writable by everyone without the sticky bit, so the script can
         // be swapped and the case is refused.
         mode(d + "/w", 0777);
         makeFile(d + "/a/settings.json");
         makeScript(d + "/w/script");
         return Paths(d + "/a/settings.json", d + "/w/script");
     },
     {}, RunsAs::refused},
    // A script that is missing is started (and fails at once) where only
    // root could put one.
    {"no script in root's folder",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         // The script's path does not exist, but only root could create it in root's folder, so
         // the line runs as root and the start fails.
         return Paths(d + "/a/settings.json", d + "/a/script");
     },
     {}, RunsAs::root},
    {"no script in a sticky folder writable by everyone",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/t");
         mode(d + "/t", 01777);
         makeFile(d + "/a/settings.json");
         // Anyone may create the missing script in a sticky folder open to everyone, so it is
         // refused.
         return Paths(d + "/a/settings.json", d + "/t/script");
     },
     {}, RunsAs::refused},
    {"no script in the stranger's folder",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/s");
         own(d + "/s", stranger);
         makeFile(d + "/a/settings.json");
         return Paths(d + "/a/settings.json", d + "/s/script");
     },
     {}, RunsAs::refused},
    {"no script below root's file",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/a/file");
         // The path runs through a regular file, so nothing can exist there and no one can create
         // it; only root's files are involved.
         return Paths(d + "/a/settings.json", d + "/a/file/script");
     },
     {}, RunsAs::root},
    // The other files of the line: what a shell is given, what a "#!" line
    // names.
    {"/bin/sh and the stranger's script",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/a/script");
         own(d + "/a/script", stranger);
         // "-e" and "start" are no paths. They are looked up in the working folder "/" set by the
         // test, and only the script among the arguments is the stranger's.
         return Paths(d + "/a/settings.json", "/bin/sh", {"-e", d + "/a/script", "start"});
     },
     {stranger}, RunsAs::stranger},
    {"/bin/sh and root's script in the stranger's folder",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/s");
         own(d + "/s", stranger);
         makeFile(d + "/a/settings.json");
         makeScript(d + "/s/script");
         // The argument names root's script, but it lies in the stranger's folder, so the stranger
         // counts.
         return Paths(d + "/a/settings.json", "/bin/sh", {d + "/s/script"});
     },
     {stranger}, RunsAs::stranger},
    {"/bin/sh and root's script",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/a/script");
         return Paths(d + "/a/settings.json", "/bin/sh", {"-e", d + "/a/script", "start"});
     },
     {}, RunsAs::root},
    {"/bin/sh, the stranger's script and another account's",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/a/script");
         makeScript(d + "/a/other");
         own(d + "/a/script", stranger);
         own(d + "/a/other", otherStranger);
         // Two arguments owned by different accounts make two owners, so the case is refused.
         return Paths(d + "/a/settings.json", "/bin/sh", {d + "/a/script", d + "/a/other"});
     },
     {stranger, otherStranger}, RunsAs::refused},
    {"root's script naming the stranger's interpreter",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/i");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/i/sh");
         own(d + "/i/sh", stranger);
         // Blanks and tabs surround the interpreter's path on the "#!" line, and trailing blanks
         // follow the option. The walk must still find the path and its owner.
         makeScript(d + "/a/script", "#! \t" + d + "/i/sh\t-e  ");
         return Paths(d + "/a/settings.json", d + "/a/script");
     },
     {stranger}, RunsAs::stranger},
    {"root's script naming root's interpreter",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/i");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/i/sh");
         // The interpreter and its folder are root's, so the "#!" line adds no owner.
         makeScript(d + "/a/script", "#!" + d + "/i/sh -e");
         return Paths(d + "/a/settings.json", d + "/a/script");
     },
     {}, RunsAs::root},
    {"root's script whose interpreter is a script naming the stranger's",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/i");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/i/sh");
         own(d + "/i/sh", stranger);
         // A "#!" line names another script whose own "#!" line names the stranger's interpreter;
         // the walk follows the chain to it.
         makeScript(d + "/a/inner", "#!" + d + "/i/sh");
         makeScript(d + "/a/script", "#!" + d + "/a/inner");
         return Paths(d + "/a/settings.json", d + "/a/script");
     },
     {stranger}, RunsAs::stranger},
    {"/bin/sh and root's script naming the stranger's interpreter",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/a/sh");
         own(d + "/a/sh", stranger);
         makeScript(d + "/a/script", "#!" + d + "/a/sh");
         // The "#!" line of a script given to /bin/sh as an argument is followed as well.
         return Paths(d + "/a/settings.json", "/bin/sh", {d + "/a/script"});
     },
     {stranger}, RunsAs::stranger},
    {"root's script whose \"#!\" line gives the stranger's script",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/a/theirs");
         own(d + "/a/theirs", stranger);
         // A word after the interpreter on the "#!" line names a file too, and its owner counts.
         makeScript(d + "/a/script", "#!/bin/sh " + d + "/a/theirs");
         return Paths(d + "/a/settings.json", d + "/a/script");
     },
     {stranger}, RunsAs::stranger},
    {"root's script naming itself",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         // A script that names itself as interpreter forms a loop of root's file alone; it is
         // expected to run as root, not to be refused.
         makeScript(d + "/a/script", "#!" + d + "/a/script");
         return Paths(d + "/a/settings.json", d + "/a/script");
     },
     {}, RunsAs::root},
    {"a chain of \"#!\" lines longer than any kernel follows",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/a/script0");
         // Twelve scripts each name the one before in their "#!" line, so script12 leads through
         // twelve more files before /bin/sh.
         for (int i = 1; i <= 12; ++i)
             makeScript(d + "/a/script" + std::to_string(i), "#!" + d + "/a/script" + std::to_string(i - 1));
         return Paths(d + "/a/settings.json", d + "/a/script12");
     },
     {}, RunsAs::refused},
    {"arguments that name root's folder, a device and nothing in root's folder",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         // A folder, a device, a missing file in root's folder and a word that holds a slash but
         // names no file. All of them are root's or no one's, so the line runs as root.
         return Paths(d + "/a/settings.json", "/bin/sh",
                      {d + "/a", "/dev/null", d + "/a/out", "--pin=AB/CD"});
     },
     {}, RunsAs::root},
    {"an argument that names the stranger's folder",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/s");
         own(d + "/s", stranger);
         makeFile(d + "/a/settings.json");
         // An argument counts when it names a folder as well as a file.
         return Paths(d + "/a/settings.json", "/bin/sh", {d + "/s"});
     },
     {stranger}, RunsAs::stranger},
    {"an argument that names nothing in a sticky folder writable by everyone",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/t");
         mode(d + "/t", 01777);
         makeFile(d + "/a/settings.json");
         // The missing file named by the argument could be created by anyone in the sticky folder,
         // so the case is refused.
         return Paths(d + "/a/settings.json", "/bin/sh", {d + "/t/script"});
     },
     {}, RunsAs::refused},
    {"an argument that names nothing in the stranger's folder",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFolder(d + "/s");
         own(d + "/s", stranger);
         makeFile(d + "/a/settings.json");
         // The folder's owner could create the missing file, so the case is refused, like the
         // missing script in the stranger's folder.
         return Paths(d + "/a/settings.json", "/bin/sh", {d + "/s/script"});
     },
     {}, RunsAs::refused},
    {"an argument that names a file writable by its group",
     [](const std::string &d) {
         makeFolder(d + "/a");
         makeFile(d + "/a/settings.json");
         makeScript(d + "/a/script");
         mode(d + "/a/script", 0775);
         // A group-writable file given as an argument is refused, as it would be as the script
         // itself.
         return Paths(d + "/a/settings.json", "/bin/sh", {d + "/a/script"});
     },
     {}, RunsAs::refused},
};

} // namespace

// The walks are run directly, case by case, in this one test. Each case gets a fresh folder, and a
// failure in one case still lets the next cases run, except a fatal failure while laying a case
// out.
TEST(ScriptAccount, TheWalksNameWhoControlsTheSettingsFileAndTheScriptsLine)
{
    // The cases chown files to other accounts and read the user database, which the rig provides.
    ASSERT_TRUE(testsupport::insideRig());
    const StrangerAccount account = strangerAccount();
    // strangerAccount returns gid 0 when the uid has no entry in the user database.
    ASSERT_NE(account.gid, 0u) << "the user database has no entry for uid " << stranger;
    // The daemon's working folder, where a word of a line that is no path
    // (start, -e) is looked up.
    ASSERT_EQ(::chdir("/"), 0);
    // putenv keeps the pointer it is given, not a copy, so it is fed the strings of these globals,
    // which live as long as the process.
    clearSessionVariables();
    for (const std::string &variable : sessionVariables)
        ::putenv(const_cast<char *>(variable.c_str()));
    for (const std::string &variable : otherVariables)
        ::putenv(const_cast<char *>(variable.c_str()));
    // The expected environment is the stranger's five variables plus the session's display and
    // language. otherVariables are set in this process as well but must not be passed on.
    std::set<std::string> environment = account.environment;
    environment.insert(sessionVariables.begin(), sessionVariables.end());
    for (const WalkCase &c : walkCases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const Paths paths = c.layout(dir.path());
        // A fatal failure while laying out a case (an own or mode call) ends the whole loop, since
        // the paths would then be wrong.
        if (HasFatalFailure())
            return;

        const high_level::FileControl settings =
            high_level::GetFileControl(paths.settings, "the settings file");
        // The settings file's owners and the line's owners are merged into one set, which is then
        // compared with the case's owners.
        const high_level::FileControl script = high_level::GetLineControl(paths.script, paths.args);
        std::set<uid_t> owners = settings.owners;
        owners.insert(script.owners.begin(), script.owners.end());
        // Refused cases that expect no owners are refused for unclarity, so which accounts the
        // walk named there is not pinned down.
        if (c.runsAs != RunsAs::refused || !c.owners.empty()) {
            EXPECT_EQ(owners, c.owners);
        }
        // Unclear is expected exactly for refusals with fewer than two owners, for example a link
        // to itself. Refusals over two accounts come from the owners alone. value_or("") prints
        // whichever reasons were given.
        EXPECT_EQ(settings.unclear || script.unclear, c.runsAs == RunsAs::refused && c.owners.size() < 2)
            << settings.unclear.value_or("") << script.unclear.value_or("");

        // No fatal assertion here: the cases after a failed one still run.
        const auto scriptAccount = high_level::GetScriptAccount(paths.settings, paths.script, paths.args);
        switch (c.runsAs) {
        case RunsAs::root:
            // A script that runs as root gets a success holding an empty optional: no account to
            // switch to.
            EXPECT_TRUE(scriptAccount) << scriptAccount.error();
            EXPECT_FALSE(scriptAccount && scriptAccount.value().has_value());
            break;
        case RunsAs::stranger: {
            // Anything other than a success holding an account fails the stranger case. The error
            // is only read when there is one.
            if (!scriptAccount || !scriptAccount.value()) {
                ADD_FAILURE() << "runs as root or not at all: "
                              << (scriptAccount ? "" : scriptAccount.error());
                break;
            }
            // The ids, the groups and the environment must match what the user database gives the
            // stranger, with none of this process's groups.
            const low_level::Credentials &ids = scriptAccount.value()->credentials;
            EXPECT_EQ(ids.uid, stranger);
            EXPECT_EQ(ids.gid, account.gid);
            EXPECT_EQ(std::set<gid_t>(ids.groups.begin(), ids.groups.end()), account.groups);
            const std::vector<std::string> &given = scriptAccount.value()->environment;
            EXPECT_EQ(std::set<std::string>(given.begin(), given.end()), environment);
            // The size check catches duplicate variables, which the comparison of sets would hide.
            EXPECT_EQ(given.size(), environment.size());
            break;
        }
        case RunsAs::refused:
            EXPECT_FALSE(scriptAccount);
            // A word of the line may hold the PIN: the reason never quotes one.
            for (const std::string &word : paths.args) {
                // The expression is false whenever the result holds a value, so error() is only
                // called on a refusal.
                EXPECT_FALSE(!scriptAccount && scriptAccount.error().find(word) != std::string::npos)
                    << scriptAccount.error();
            }
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// The daemon

namespace {

// Where the script is, and whose file it is.
enum class ScriptIn { rootsFolder, itsOwnersFolder, tmp };

// How the line runs the script: itself, given to /bin/sh, or itself with a
// "#!" line that names a copy of /bin/sh in a folder of the interpreter's
// owner; or the script is missing.
enum class Line { script, shell, interpreter, missing };

// Root's sticky folder that every account may write in (the rig's own).
const std::string scriptInTmp = "/tmp/record-account";

// layout runs after the settings file is written and set to 0600. scriptOwner and interpreterOwner
// are applied to the files the test writes, and root (0) keeps them root's.
struct DaemonCase {
    const char *name;
    // Gives the settings file or its folder away (the daemon rewrites the
    // file when it starts, keeping its owner, never its mode).
    std::function<void()> layout;
    RunsAs runsAs;
    ScriptIn scriptIn = ScriptIn::rootsFolder;
    uid_t scriptOwner = 0;
    Line line = Line::script;
    uid_t interpreterOwner = 0;
};

// The expected decisions mirror the walk cases above, here for the daemon started with install.
const DaemonCase daemonCases[] = {
    {"root's file in root's folder", [] {}, RunsAs::root},
    {"the stranger's file in root's folder", [] { own(settingsPath, stranger); }, RunsAs::stranger},
    {"the stranger's settings folder", [] { own(settingsFolder, stranger); }, RunsAs::stranger},
    {"the stranger's folder, another account's file",
     [] {
         // The folder and the file go to two different accounts, so the daemon must refuse both
         // scripts.
         own(settingsFolder, stranger);
         own(settingsPath, otherStranger);
     },
     RunsAs::refused},
    {"a settings folder writable by everyone", [] { mode(settingsFolder, 0777); }, RunsAs::refused},
    {"root's settings, the stranger's script in its own folder", [] {}, RunsAs::stranger,
     ScriptIn::itsOwnersFolder, stranger},
    {"root's settings, the stranger's script in tmp", [] {}, RunsAs::stranger, ScriptIn::tmp, stranger},
    {"root's settings, root's script in tmp", [] {}, RunsAs::root, ScriptIn::tmp, 0},
    {"the stranger's settings folder, another account's script in tmp", [] { own(settingsFolder, stranger); },
     RunsAs::refused, ScriptIn::tmp, otherStranger},
    {"root's settings, /bin/sh and the stranger's script in its own folder", [] {}, RunsAs::stranger,
     ScriptIn::itsOwnersFolder, stranger, Line::shell},
    {"root's settings, /bin/sh and root's script", [] {}, RunsAs::root, ScriptIn::rootsFolder, 0,
     Line::shell},
    {"root's settings, root's script with the stranger's interpreter", [] {}, RunsAs::stranger,
     ScriptIn::rootsFolder, 0, Line::interpreter, stranger},
    {"root's settings, root's script with root's interpreter", [] {}, RunsAs::root, ScriptIn::rootsFolder, 0,
     Line::interpreter, 0},
    // Started, and ended at once, where only root could have put it.
    {"root's settings, no script in root's folder", [] {}, RunsAs::root, ScriptIn::rootsFolder, 0,
     Line::missing},
    {"root's settings, no script in tmp", [] {}, RunsAs::refused, ScriptIn::tmp, 0, Line::missing},
};

// Gives failure messages the case's name in place of the struct's bytes.
void PrintTo(const DaemonCase &c, std::ostream *out) { *out << c.name; }

class DaemonScriptAccount : public DaemonTest, public ::testing::WithParamInterface<DaemonCase> {
protected:
    // The base teardown runs first. Then the settings folder and file go back to root's owner and
    // the folder to 0755, with lchown so that the file itself is changed and no link's target.
    void TearDown() override
    {
        DaemonTest::TearDown();
        // The next case finds root's layout again.
        ::chown(settingsFolder.c_str(), 0, 0);
        ::chmod(settingsFolder.c_str(), 0755);
        ::lchown(settingsPath.c_str(), 0, 0);
        ::unlink(scriptInTmp.c_str());
    }
};

// The lines a script wrote, each without its end.
std::vector<std::string> recorded(const std::string &file)
{
    // Empty lines are dropped, so a trailing newline adds no entry.
    return testsupport::nonEmptyLines(testsupport::readFile(file));
}

// The Uid and Gid lines of /proc/<pid>/status list four ids (real, effective, saved and
// filesystem) separated by tabs. For example, repeated(0) gives "0\t0\t0\t0".
std::string repeated(unsigned id)
{
    const std::string text = std::to_string(id);
    return text + "\t" + text + "\t" + text + "\t" + text;
}

} // namespace

TEST_P(DaemonScriptAccount, ScriptsRunAsTheAccountThatControlsTheSettingsOrTheScript)
{
    const DaemonCase &c = GetParam();
    std::error_code ec;
    // The log folder is removed so that serviceLog holds only this case's daemon. The error code
    // keeps a missing folder from throwing.
    fs::remove_all(serviceLogDir(), ec);

    // The script and the folder it records into are open to the stranger.
    testsupport::TempDir scripts;
    // The scripts folder must be searchable by the stranger, whose script runs from it and writes
    // into out.
    mode(scripts.path(), 0755);
    const std::string out = scripts.file("out");
    makeFolder(out);
    // out is the stranger's, so a script running as the stranger can create its record files
    // there.
    own(out, stranger);
    std::string script = scripts.file("record-account");
    // The script's own folder is given to its owner, making the folder part of what that owner
    // controls.
    if (c.scriptIn == ScriptIn::itsOwnersFolder) {
        makeFolder(scripts.file("own"));
        own(scripts.file("own"), c.scriptOwner);
        script = scripts.file("own/record-account");
    } else if (c.scriptIn == ScriptIn::tmp) {
        script = scriptInTmp;
    }
    std::string interpreter = "/bin/sh";
    // The interpreter is a copy of /bin/sh. Both the copy and its folder belong to
    // interpreterOwner, so that account controls the "#!" line's target.
    if (c.line == Line::interpreter) {
        makeFolder(scripts.file("interpreter"));
        own(scripts.file("interpreter"), c.interpreterOwner);
        interpreter = scripts.file("interpreter/sh");
        fs::copy_file("/bin/sh", interpreter);
        mode(interpreter, 0755);
        own(interpreter, c.interpreterOwner);
    }
    // The account's ids and groups, and the environment it was given as the
    // process started (what the daemon passed, not what the shell added).
    if (c.line != Line::missing) {
        // The record is written to a .tmp file and renamed into place, so the wait for out/start
        // and out/stop never sees a half-written file.
        const std::string record = "{ grep -E '^(Uid|Gid):' /proc/self/status; id -G; } >\"" + out +
                                   "/$1.tmp\" && mv \"" + out + "/$1.tmp\" \"" + out + "/$1\"\n";
        // The script's environment is read from /proc/$$/environ, which holds what the process was
        // started with, NUL-separated. tr turns it into lines, and $1 is "start" or "stop" from
        // the settings line.
        testsupport::writeFile(script, "#!" + interpreter + "\n"
                                       "tr '\\0' '\\n' </proc/$$/environ >\"" + out + "/$1.env\" &&\n" +
                                       record);
        mode(script, 0755);
        // The owner is set after the file is written, so the script can be root's (0) or another
        // account's, as the case asks.
        own(script, c.scriptOwner);
    }
    // For Line::shell the settings line hands the script to /bin/sh. Otherwise the script runs by
    // itself through its "#!" line.
    const std::string line = (c.line == Line::shell ? "/bin/sh " : "") + script;
    writeSettings({{"startScript", "\"" + line + " start\""}, {"stopScript", "\"" + line + " stop\""}});
    // The file is set to 0600 before the case's layout, so only the layout decides who controls
    // it.
    mode(settingsPath, 0600);
    c.layout();
    if (HasFatalFailure())
        return;

    // The daemon has groups of its own, which a script of another account
    // must not keep, and a variable of the shell that installed it, which
    // only a script of root's may see.
    const gid_t daemonGroups[] = {0, 4242};
    // These groups are set on this process before install. A script running as the stranger must
    // show only the stranger's groups (checked below), not 0 or 4242.
    ASSERT_EQ(::setgroups(2, daemonGroups), 0);
    // The daemon's environment: this process's, with the session's display
    // and language as given here only.
    clearSessionVariables();
    // Root's script must see this variable. For the stranger the environment is compared exactly,
    // so it must be absent.
    const std::string installersVariable = "KESTROVA_INSTALLERS_VARIABLE=from root's shell";
    std::vector<std::string> daemonEnvironment = sessionVariables;
    daemonEnvironment.insert(daemonEnvironment.end(), otherVariables.begin(), otherVariables.end());
    daemonEnvironment.push_back(installersVariable);
    Station station;
    const pid_t daemon = expectStationStarted(station, station.install({}, daemonEnvironment));
    ASSERT_GT(daemon, 0);

    // A missing script in root's folder is started for both stop and start and fails at once. No
    // record is written, so out stays empty.
    if (c.line == Line::missing && c.runsAs == RunsAs::root) {
        // Both are started as any script is, and end at once.
        ASSERT_TRUE(waitUntil([] {
            const std::string log = serviceLog();
            // The daemon's log line for each script it starts. It must appear twice, once for each
            // of the two runs.
            const std::string started = "Satrted script process: ";
            const std::size_t first = log.find(started);
            // The second search starts after the first match, so two separate lines are needed.
            return first != std::string::npos && log.find(started, first + 1) != std::string::npos;
        })) << serviceLog();
        EXPECT_EQ(serviceLog().find("Refused to run"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(out));
    } else if (c.runsAs == RunsAs::refused) {
        // Both scripts must be refused, each with its own line in the log, and neither may have
        // written anything.
        ASSERT_TRUE(waitUntil([] {
            const std::string log = serviceLog();
            return log.find("Refused to run the stop script: ") != std::string::npos &&
                   log.find("Refused to run the start script: ") != std::string::npos;
        })) << serviceLog();
        EXPECT_TRUE(fs::is_empty(out));
    } else {
        // The record files only appear through the rename, so both being present means both runs
        // finished.
        ASSERT_TRUE(waitUntil([&] { return fs::exists(out + "/start") && fs::exists(out + "/stop"); }))
            << serviceLog();
        for (const char *run : {"stop", "start"}) {
            SCOPED_TRACE(run);
            const std::vector<std::string> lines = recorded(out + "/" + run);
            // The three lines are the Uid and Gid lines from /proc and the group ids from id -G.
            ASSERT_EQ(lines.size(), 3u);
            const std::vector<std::string> environment = recorded(out + "/" + run + ".env");
            const std::set<std::string> variables(environment.begin(), environment.end());
            // Root's script keeps all four ids at 0. Every variable given to the daemon, including
            // the installer's, must reach it; anything more is allowed.
            if (c.runsAs == RunsAs::root) {
                EXPECT_EQ(lines[0], "Uid:\t" + repeated(0));
                EXPECT_EQ(lines[1], "Gid:\t" + repeated(0));
                // Root's script runs in the daemon's environment.
                for (const std::string &variable : daemonEnvironment)
                    EXPECT_EQ(variables.count(variable), 1u) << variable;
            } else {
                // The stranger's script must have the stranger's uid and the account's gid in all
                // four places.
                const StrangerAccount account = strangerAccount();
                EXPECT_EQ(lines[0], "Uid:\t" + repeated(stranger));
                EXPECT_EQ(lines[1], "Gid:\t" + repeated(account.gid));
                std::set<gid_t> groups;
                std::istringstream in(lines[2]);
                // id -G prints the group ids separated by blanks; they are read into a set to
                // compare with the user database's groups.
                for (gid_t g; in >> g;)
                    groups.insert(g);
                EXPECT_EQ(groups, account.groups);
                std::set<std::string> expected = account.environment;
                expected.insert(sessionVariables.begin(), sessionVariables.end());
                // The stranger's environment must be exactly the account's variables plus the
                // session's. The size check catches duplicates.
                EXPECT_EQ(variables, expected);
                EXPECT_EQ(environment.size(), expected.size());
            }
        }
        // Neither run may have been refused in the log.
        EXPECT_EQ(serviceLog().find("Refused to run"), std::string::npos);
    }
    // The daemon itself is still root's.
    EXPECT_EQ(statusField(daemon, "Uid"), repeated(0));

    // Uninstalling must succeed and the daemon must exit with status 0.
    RunResult stopped = station.uninstall();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(waitExit(daemon), 0);
}

// Test names may hold only letters, digits and underscores. Keeping only letters and digits turns
// "root's file in root's folder" into "rootsfileinrootsfolder".
INSTANTIATE_TEST_SUITE_P(Layouts, DaemonScriptAccount, ::testing::ValuesIn(daemonCases),
                         [](const ::testing::TestParamInfo<DaemonCase> &info) {
                             std::string name;
                             // Blanks, apostrophes, commas and slashes of the case names are
                             // dropped.
                             for (const char *c = info.param.name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name.push_back(*c);
                             }
                             return name;
                         });
