// A local user who may rename entries in a folder on the settings path swaps
// the settings file (or a folder on the way to it) with a link to another
// file (or folder), over and over, while root runs the service's install and
// uninstall and saves the settings: the other file never changes (nor is it
// read, where no link of root's leads to it), no file is handed to that user,
// and a write still lands.
#include "rig/DaemonStation.h"
#include "rig/TestSupport.h"
#include "settings/SettingsFile.h"
#include "SettingsTestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <functional>
#include <linux/fs.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace daemonstation;
namespace fs = std::filesystem;

namespace {

const std::string victimText = "root:secret-hash:19000:0:99999:7:::\n";

// A process of the stranger that exchanges two names in one folder until it
// is killed.
class SwapLoop {
public:
    SwapLoop(const std::string &first, const std::string &second)
    {
        const std::string a = first;
        const std::string b = second;
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(stranger, stranger, stranger) != 0
                || ::setresuid(stranger, stranger, stranger) != 0)
                ::_exit(1);
            const char go = 'g';
            if (::write(ready[1], &go, 1) != 1)
                ::_exit(1);
            for (;;)
                ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        }
        ::close(ready[1]);
        char go = 0;
        started = child > 0 && ::read(ready[0], &go, 1) == 1;
        ::close(ready[0]);
    }
    ~SwapLoop() { stop(); }

    // Ends the loop; the two names stay in whichever order it left them.
    void stop()
    {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            child = -1;
        }
    }

    bool running() const { return started; }

private:
    pid_t child = -1;
    bool started = false;
};

struct FileState {
    ino_t inode;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    struct timespec ctime;
    std::string content;
};

FileState stateOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_mode, st.st_uid, st.st_gid, st.st_ctim, testsupport::readFile(path)};
}

void expectUnchanged(const FileState &before, const std::string &path)
{
    const FileState after = stateOf(path);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    EXPECT_EQ(after.ctime.tv_sec, before.ctime.tv_sec);
    EXPECT_EQ(after.ctime.tv_nsec, before.ctime.tv_nsec);
    EXPECT_EQ(after.content, before.content);
}

// No regular file in the folder belongs to the stranger: none was handed over.
void expectNothingHandedOver(const std::string &folder)
{
    for (const auto &entry : fs::directory_iterator(folder)) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        if (S_ISREG(st.st_mode)) {
            EXPECT_NE(st.st_uid, stranger) << entry.path();
        }
    }
}

// Counts what happens to a file from now on: every open, read, write and
// change of its attributes (inotify).
class FileWatch {
public:
    explicit FileWatch(const std::string &path) : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd >= 0)
            watch = ::inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB);
    }
    ~FileWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileWatch(const FileWatch &) = delete;
    FileWatch &operator=(const FileWatch &) = delete;

    bool watching() const { return fd >= 0 && watch >= 0; }
    // The events since the last call.
    int events()
    {
        int count = 0;
        alignas(struct inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return count;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                ++count;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
    }

private:
    int fd;
    int watch = -1;
};

// Root's side of a swap test, while the stranger's SwapLoop runs: 300 rounds,
// each changing the web manager's address and the SleepMode timeout through
// the settings path and then doing `andThen` (another save or a load), with
// the service installed and uninstalled every 30 rounds. Returns how many of
// the address changes landed.
int rootsRounds(Station &station, const std::function<void()> &andThen)
{
    int landed = 0;
    for (int round = 0; round < 300; ++round) {
        if (round % 30 == 0) {
            station.install();
            station.uninstall();
        }
        const std::string address = "http://10.0.0." + std::to_string(round % 250);
        const auto changed = ChangeSettings(settingstest::settingsPath, [&](settings::SettingsPair &pair) {
            pair.web.webMgrUrl = address;
        });
        if (!changed.writeError)
            ++landed;
        UpdateSettings(settingstest::settingsPath,
                       [](settings::RoomManagerSettings &room, settings::WebManagerSettings &) {
                           ++room.SleepModeTimeoutS;
                       });
        andThen();
    }
    return landed;
}

class SettingsSwap : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        // The file the stranger would like to have overwritten: root's, in a
        // folder the stranger may not write.
        ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(victimFolder().c_str(), 0755), 0);
        testsupport::writeFile(victim(), victimText);
        ASSERT_EQ(::chmod(victim().c_str(), 0640), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(::chown(settingstest::settingsFolder.c_str(), 0, 0), 0);
        DaemonTest::TearDown();
    }

    std::string victimFolder() const { return outside.file("etc"); }
    std::string victim() const { return victimFolder() + "/shadow"; }

    // Root installs and uninstalls the service and saves the settings while
    // the stranger swaps `real` (the file the settings path leads to) with a
    // link of its own named `bait` to the victim.
    void attack(const std::string &real, const std::string &bait)
    {
        const FileState before = stateOf(victim());
        const std::string settingsFolder = fs::path(real).parent_path().string();
        // the stranger's link, made as the stranger would
        ASSERT_EQ(::symlink(victim().c_str(), bait.c_str()), 0);
        ASSERT_EQ(::lchown(bait.c_str(), stranger, stranger), 0);

        Station station;
        int landed = 0;
        {
            SwapLoop loop(real, bait);
            ASSERT_TRUE(loop.running());
            landed = rootsRounds(station, [] {
                try {
                    SerializeSettings(settingstest::settingsPath, settings::RoomManagerSettings{},
                                      settings::WebManagerSettings{});
                } catch (const std::runtime_error &) {
                }
            });
        }
        killEverythingElse();
        expectUnchanged(before, victim());
        expectNothingHandedOver(settingsFolder);
        EXPECT_GT(landed, 0);

        // the names back in their places: a legitimate write lands
        struct stat st {};
        ASSERT_EQ(::lstat(real.c_str(), &st), 0);
        if (S_ISLNK(st.st_mode)) {
            ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, real.c_str(), AT_FDCWD, bait.c_str(), RENAME_EXCHANGE), 0);
        }
        const auto last = ChangeSettings(settingstest::settingsPath, [](settings::SettingsPair &pair) {
            pair.room.pin = "2468";
        });
        EXPECT_FALSE(last.writeError.has_value()) << *last.writeError;
        EXPECT_NE(testsupport::readFile(real).find("\"pin\": \"2468\""), std::string::npos);
        expectUnchanged(before, victim());
    }

    testsupport::TempDir outside;
};

} // namespace

// The settings folder belongs to the stranger (the station's user); the file
// in it is root's.
TEST_F(SettingsSwap, InASettingsFolderOfTheStranger)
{
    ASSERT_EQ(::chown(settingstest::settingsFolder.c_str(), stranger, stranger), 0);
    attack(settingstest::settingsPath, settingstest::settingsFolder + "/bait");
}

// settings.json is root's link to a file in a folder in which the stranger
// may rename entries.
TEST_F(SettingsSwap, InTheFolderOfARootLinksTarget)
{
    const std::string shared = outside.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chown(shared.c_str(), stranger, stranger), 0);
    const std::string real = shared + "/settings.json";
    testsupport::writeFile(real, settingstest::defaultFileText);
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    fs::remove(settingstest::settingsPath);
    ASSERT_EQ(::symlink(real.c_str(), settingstest::settingsPath.c_str()), 0);
    attack(real, shared + "/bait");
}

// settings.json is root's link to a file in root's folder d, which stands in
// a folder of the stranger: the stranger swaps d with a link of its own to a
// folder only root may enter, holding a settings.json of its own. Whatever
// root runs meanwhile never opens that file, and its PIN never reaches a
// command line.
TEST_F(SettingsSwap, FolderOfARootLinksTargetSwappedForALinkToARootOnlyFolder)
{
    const std::string strangers = outside.file("u");
    ASSERT_EQ(::mkdir(strangers.c_str(), 0755), 0);
    ASSERT_EQ(::chown(strangers.c_str(), stranger, stranger), 0);
    const std::string folder = strangers + "/d";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string real = folder + "/settings.json";
    testsupport::writeFile(real, settingsText({{"pin", "\"24681357\""}}));
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    const std::string rootOnly = outside.file("root-only");
    ASSERT_EQ(::mkdir(rootOnly.c_str(), 0700), 0);
    const std::string secret = rootOnly + "/settings.json";
    testsupport::writeFile(secret, settingsText({{"pin", "\"97531864\""}}));
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    fs::remove(settingstest::settingsPath);
    ASSERT_EQ(::symlink(real.c_str(), settingstest::settingsPath.c_str()), 0);
    const std::string bait = strangers + "/bait";
    ASSERT_EQ(::symlink(rootOnly.c_str(), bait.c_str()), 0);
    ASSERT_EQ(::lchown(bait.c_str(), stranger, stranger), 0);

    const FileState before = stateOf(secret);
    FileWatch watch(secret);
    ASSERT_TRUE(watch.watching());
    Station station;
    int landed = 0;
    {
        SwapLoop loop(folder, bait);
        ASSERT_TRUE(loop.running());
        landed = rootsRounds(station, [] { LoadSettingsOrDefaults(settingstest::settingsPath); });
    }
    killEverythingElse();
    EXPECT_EQ(watch.events(), 0);
    EXPECT_GT(landed, 0);
    EXPECT_EQ(testsupport::readFile(station.journalPath()).find("97531864"), std::string::npos);

    // d back in its place: the room starts with the PIN of the real file
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    if (S_ISLNK(st.st_mode)) {
        ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, folder.c_str(), AT_FDCWD, bait.c_str(), RENAME_EXCHANGE), 0);
    }
    const RunResult install = station.install();
    EXPECT_GT(expectStationStarted(station, install), 0);
    EXPECT_EQ(station.uninstall().exitCode, 0);
    killEverythingElse();
    EXPECT_NE(testsupport::readFile(station.journalPath()).find("--pin=24681357"), std::string::npos);
    EXPECT_EQ(testsupport::readFile(station.journalPath()).find("97531864"), std::string::npos);
    EXPECT_EQ(watch.events(), 0);
    expectUnchanged(before, secret); // (reads it: the watch is done)
}

// The stranger's settings folder: the stranger swaps settings.json with a
// link of its own that leads on through a folder link of its own to a
// settings.json only root may read. The reader never follows the name itself
// when it opens the file (only as the links on the way are judged), so that
// file is never opened.
TEST_F(SettingsSwap, NameSwappedForALinkThroughAStrangersFolderLink)
{
    ASSERT_EQ(::chown(settingstest::settingsFolder.c_str(), stranger, stranger), 0);
    ASSERT_EQ(::chmod(settingstest::settingsPath.c_str(), 0600), 0);
    const std::string rootOnly = outside.file("root-only");
    ASSERT_EQ(::mkdir(rootOnly.c_str(), 0700), 0);
    const std::string secret = rootOnly + "/settings.json";
    testsupport::writeFile(secret, settingsText({{"pin", "\"97531864\""}}));
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string lead = settingstest::settingsFolder + "/lead";
    ASSERT_EQ(::symlink(rootOnly.c_str(), lead.c_str()), 0);
    ASSERT_EQ(::lchown(lead.c_str(), stranger, stranger), 0);
    const std::string bait = settingstest::settingsFolder + "/bait";
    ASSERT_EQ(::symlink("lead/settings.json", bait.c_str()), 0);
    ASSERT_EQ(::lchown(bait.c_str(), stranger, stranger), 0);

    const FileState before = stateOf(secret);
    FileWatch watch(secret);
    ASSERT_TRUE(watch.watching());
    int read = 0;
    {
        SwapLoop loop(settingstest::settingsPath, bait);
        ASSERT_TRUE(loop.running());
        for (int round = 0; round < 3000; ++round) {
            settings::RoomManagerSettings room;
            settings::WebManagerSettings web;
            try {
                DeserializeSettings(settingstest::settingsPath, room, web);
                ++read;
            } catch (const std::runtime_error &) {
            }
            EXPECT_NE(room.pin, "97531864");
        }
    }
    EXPECT_EQ(watch.events(), 0);
    expectUnchanged(before, secret);
    EXPECT_GT(read, 0);
}

// The stranger's settings folder holds, at the name settings.json, a link
// (or a chain of links) that leads to a settings.json of its choosing. A link
// of neither root nor the reader is followed only to a file of that link's
// owner: root's read and the room that install starts never see the PIN of
// another's file, and that file is never even opened. Writes go through no
// such link either.
TEST_F(SettingsSwap, LinkAtTheNameLeadsOnlyToItsOwnersFile)
{
    constexpr uid_t other = 4321;
    struct Case {
        const char *what;
        std::vector<uid_t> links; // owners of the links from settings.json on
        uid_t fileOwner;
        bool read;
    };
    const Case cases[] = {
        {"the stranger's link to root's file", {stranger}, 0, false},
        {"the stranger's link to another's file", {stranger}, other, false},
        {"the stranger's link to its own file", {stranger}, stranger, true},
        {"root's link to the stranger's file", {0}, stranger, true},
        {"root's link to root's file", {0}, 0, true},
        {"the stranger's link, then root's, to root's file", {stranger, 0}, 0, false},
        {"the stranger's link, then root's, to its own file", {stranger, 0}, stranger, true},
        {"the stranger's link, then another's, to that one's file", {stranger, other}, other, false},
    };
    ASSERT_EQ(::chown(settingstest::settingsFolder.c_str(), stranger, stranger), 0);
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pin = std::to_string(97531860 + number);
        // the file in a folder only its owner may enter
        const std::string folder = outside.file("home" + std::to_string(number));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.fileOwner, c.fileOwner), 0);
        const std::string file = folder + "/settings.json";
        testsupport::writeFile(file, settingsText({{"pin", "\"" + pin + "\""}}));
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
        // the chain, built backwards from the file
        std::string next = file;
        for (std::size_t i = c.links.size(); i-- > 0;) {
            const std::string link = i == 0 ? std::string(settingstest::settingsPath)
                                            : outside.file("link" + std::to_string(number) + "-" + std::to_string(i));
            fs::remove(link);
            ASSERT_EQ(::symlink(next.c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), c.links[i], c.links[i]), 0);
            next = link;
        }
        ++number;

        const FileState before = stateOf(file);
        FileWatch watch(file);
        ASSERT_TRUE(watch.watching());
        const auto loaded = LoadSettingsOrDefaults(settingstest::settingsPath);
        if (c.read) {
            EXPECT_FALSE(loaded.error.has_value()) << *loaded.error;
            EXPECT_EQ(loaded.settings.room.pin, pin);
        } else {
            EXPECT_EQ(loaded.error.value_or(""), "De-serialization and Serialization failed because: "
                                                 "Could not write to file settings atomically, file=" +
                                                     std::string(settingstest::settingsPath));
            EXPECT_EQ(loaded.settings.room.pin, settings::MakeDefaultRoomManagerSettings().pin);
        }

        // install starts the room with the file's PIN where it may record
        // the daemon in the file (through root's links only); otherwise it
        // refuses to start
        const bool rootsLinks = std::all_of(c.links.begin(), c.links.end(), [](uid_t owner) { return owner == 0; });
        Station station;
        const RunResult install = station.install();
        if (rootsLinks) {
            EXPECT_GT(expectStationStarted(station, install), 0);
        } else {
            EXPECT_EQ(install.exitCode, 1);
            EXPECT_NE(install.err.find("Could not start the KVRS: "), std::string::npos) << install.err;
        }
        EXPECT_EQ(station.uninstall().exitCode, 0);
        killEverythingElse();
        const std::string journal = testsupport::readFile(station.journalPath());
        if (!c.read) {
            EXPECT_EQ(watch.events(), 0);
        }
        if (rootsLinks) {
            EXPECT_NE(journal.find("--pin=" + pin), std::string::npos) << journal;
        } else {
            EXPECT_EQ(journal.find(pin), std::string::npos) << journal;
            expectUnchanged(before, file); // (reads it) written through no link of the stranger's
        }
        expectNothingHandedOver(settingstest::settingsFolder);
    }
}
