#include "settings/SettingsFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "foundation/files/Descriptor.h"
#include "foundation/log/Logger.h"
#include "foundation/log/RecordLimiter.h"
#include "foundation/process/UserDatabase.h"
#include "settings/JsonGetters.h"
#include "settings/JsonToString.h"
#include "settings/SettingsSchema.h"

namespace fs = std::filesystem;
using settings::RoomManagerSettings;
using settings::WebManagerSettings;

namespace {

constexpr const char *settingsFolder = "/opt/kestrova/room/var/lib/KestrovaRoomService/";
constexpr const char *settingsFileName = "settings.json";
constexpr const char *brokenSuffix = ".broken";

constexpr const char *readErrorText = "Could not read settings from file atomically by path=";
constexpr const char *writeErrorText = "Could not write to file settings atomically, file=";
constexpr const char *parseErrorText = "Could not parse JSON from settings file because";

constexpr std::array<const char *, 7> weekDays = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};

// A non-empty text that is not a settings document. The error text is the
// fixed one, which says no more; what was wrong with the text is kept apart
// for the repair's own record.
class ParseError : public std::runtime_error {
public:
    explicit ParseError(std::string why) : std::runtime_error(parseErrorText), why(std::move(why)) {}
    const std::string &reason() const { return why; }

private:
    std::string why;
};

std::runtime_error readError(const fs::path &file)
{
    return std::runtime_error(readErrorText + file.string());
}

std::runtime_error writeError(const fs::path &file)
{
    return std::runtime_error(writeErrorText + file.string());
}

// How long a reader or writer waits for the lock of the file. Whoever may
// open the file may take its lock and keep it: past this the operation fails
// (and says why) instead of waiting with it.
using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds lockWaitLimit{5};
const std::string lockedText = ": the file stayed locked for " + std::to_string(lockWaitLimit.count()) + " seconds";

std::runtime_error lockedReadError(const fs::path &file)
{
    return std::runtime_error(readErrorText + file.string() + lockedText);
}

std::runtime_error lockedWriteError(const fs::path &file)
{
    return std::runtime_error(writeErrorText + file.string() + lockedText);
}

// A file above the bound is not read, and so neither repaired nor copied.
std::string tooLargeText(std::int64_t size)
{
    return ": it holds " + std::to_string(size) + " bytes, more than the " + std::to_string(settingsFileSizeLimit) +
           " bytes a settings file may hold; it is left as it is";
}

std::runtime_error tooLargeReadError(const fs::path &file, std::int64_t size)
{
    return std::runtime_error(readErrorText + file.string() + tooLargeText(size));
}

std::runtime_error tooLargeWriteError(const fs::path &file, std::int64_t size)
{
    return std::runtime_error(writeErrorText + file.string() + tooLargeText(size));
}

int retryOnInterrupt(const std::function<int()> &call)
{
    int rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

using io::Descriptor;

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool plainName(const std::string &name)
{
    return !name.empty() && name != "." && name != "..";
}

// Where the settings path leads: the folder that holds the file, held open,
// and the file's name in it. Everything after this works relative to that
// descriptor, so no rename or link placed in a folder on the way later sends
// us elsewhere. Each symbolic link is judged and read through a descriptor of
// that very link, never by its name a second time.
struct Resolved {
    Descriptor folder;
    std::string name;
    bool throughLink = false;
    bool linksWritable = true; // every link on the way belongs to root or to us
    // The one owner of the links on the way that are neither root's nor
    // ours: the file must be theirs too, or it is not opened.
    std::optional<uid_t> untrustedOwner;
    // The owner of the first link of another user than root or us that made
    // the path unwritable or unusable (for the reason in an error text).
    std::optional<uid_t> foreignLinkOwner;
};

constexpr int maxLinks = 40;

// A link that root or the running user made: whoever may rename entries in
// the folder that holds it may still not have chosen where it leads.
bool trustedLink(const struct stat &link)
{
    return link.st_uid == 0 || link.st_uid == ::geteuid();
}

// The names of a path, "." left out ("/" stands for the root).
void pushNames(const std::string &path, std::vector<std::string> &pending)
{
    std::vector<std::string> names;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        const std::size_t end = std::min(path.find('/', begin), path.size());
        std::string name = path.substr(begin, end - begin);
        if (!name.empty() && name != ".")
            names.push_back(std::move(name));
        begin = end + 1;
    }
    // Taken from the back: the first name last.
    pending.insert(pending.end(), names.rbegin(), names.rend());
}

// The folder a link's target names (its folder part), opened one name at a
// time from `base`, the folder that holds the link. A link on the way is
// followed only when root or we own it (counted in `links`), and never by
// name a second time; any other link, or too many, and no folder is had.
// Without this, whoever may rename an entry in a folder of the target's path
// could put a link of theirs there and lead us into any folder of root's.
Descriptor openTargetFolder(int base, const std::string &path, int &links, std::optional<uid_t> &foreignLinkOwner)
{
    Descriptor current(retryOnInterrupt([&] {
        return ::openat(base, path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }));
    std::vector<std::string> pending;
    pushNames(path, pending);
    while (current.valid() && !pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        Descriptor entry(retryOnInterrupt(
            [&] { return ::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
        struct stat st {};
        if (!entry.valid() || ::fstat(entry.get(), &st) != 0)
            return {};
        if (S_ISDIR(st.st_mode)) {
            current = std::move(entry);
            continue;
        }
        if (S_ISLNK(st.st_mode) && !trustedLink(st) && !foreignLinkOwner)
            foreignLinkOwner = st.st_uid;
        if (!S_ISLNK(st.st_mode) || !trustedLink(st) || ++links > maxLinks)
            return {};
        const std::optional<std::string> read = io::ReadLinkAt(entry.get());
        if (!read)
            return {};
        const std::string &target = *read;
        if (target.front() == '/')
            current.reset(retryOnInterrupt([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
        pushNames(target, pending);
    }
    return current;
}

// False when the path leads to no folder (or through too many links, or
// through a folder link that is neither root's nor ours, or through links of
// two users that are neither root nor us); a missing file at the end is left
// to the open that follows.
bool resolve(const fs::path &file, Resolved &out)
{
    out = Resolved{};
    fs::path folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    out.name = file.filename().string();
    out.folder.reset(retryOnInterrupt([&] { return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!out.folder.valid() || !plainName(out.name))
        return false;
    int links = 0;
    while (links <= maxLinks) {
        const Descriptor entry(
            retryOnInterrupt([&] { return ::openat(out.folder.get(), out.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
        struct stat st {};
        if (!entry.valid() || ::fstat(entry.get(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        ++links;
        out.throughLink = true;
        if (!trustedLink(st)) {
            out.linksWritable = false;
            if (!out.foreignLinkOwner)
                out.foreignLinkOwner = st.st_uid;
            // Links of two other users: the file cannot be the file of both.
            if (out.untrustedOwner && *out.untrustedOwner != st.st_uid)
                return false;
            out.untrustedOwner = st.st_uid;
        }
        const std::optional<std::string> target = io::ReadLinkAt(entry.get());
        if (!target)
            return false;
        const fs::path next(*target);
        const std::string nextName = next.filename().string();
        if (!plainName(nextName))
            return false;
        if (!next.parent_path().empty()) {
            Descriptor nextFolder =
                openTargetFolder(out.folder.get(), next.parent_path().string(), links, out.foreignLinkOwner);
            if (!nextFolder.valid())
                return false;
            out.folder = std::move(nextFolder);
        }
        out.name = nextName;
    }
    return false;
}

// The same open file once more, with other access (the kernel checks the
// access against the file itself, not against whatever its name now holds).
Descriptor reopen(int fd, int flags)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    Descriptor reopened(
        retryOnInterrupt([&] { return ::open(self.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
    struct stat original {};
    struct stat now {};
    if (reopened.valid()
        && (::fstat(fd, &original) != 0 || ::fstat(reopened.get(), &now) != 0 || !sameFile(original, now)))
        reopened.reset();
    return reopened;
}

// The settings file opened and locked exclusively (flock) for as long as the
// object lives. Since a write puts a new file in place of the old one, a
// descriptor that was opened before that and got the lock afterwards names the
// old file: the path is then followed, opened and locked again. The same
// happens when a symbolic link took the file's name after the path was
// followed: the file itself is never opened through a link.
class LockedFile {
public:
    // Waits for the lock until the deadline at most (timedOut() afterwards).
    LockedFile(const fs::path &file, int flags, Clock::time_point deadline)
    {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (!resolve(file, where))
                return;
            if (!ownerFits()) {
                logRefusedRead(file);
                return;
            }
            // Non-blocking: a FIFO at the path must not hold the open up.
            fd.reset(retryOnInterrupt([&] {
                return ::openat(where.folder.get(), where.name.c_str(),
                                flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            }));
            if (!fd.valid()) {
                if (errno == ELOOP)
                    continue;
                return;
            }
            if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
                LOG_ERROR("The settings file is not a regular file: " + file.string());
                fd.reset();
                return;
            }
            if (where.untrustedOwner && status.st_uid != *where.untrustedOwner) {
                logRefusedRead(file); // another file took the name after the look above
                fd.reset();
                return;
            }
            if (!lockBy(deadline)) {
                fd.reset();
                return;
            }
            if (stillInPlace() && ::fstat(fd.get(), &status) == 0) {
                locked = true;
                return;
            }
            ::flock(fd.get(), LOCK_UN);
            fd.reset(); // replaced or moved meanwhile: lock what is there now
        }
    }

    ~LockedFile()
    {
        if (locked)
            ::flock(fd.get(), LOCK_UN);
    }

    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;

    bool ok() const { return locked; }
    // The lock was still held by another when the deadline came.
    bool timedOut() const { return lockTimedOut; }
    int descriptor() const { return fd.get(); }
    const struct stat &fileStatus() const { return status; }
    int folder() const { return where.folder.get(); }
    const std::string &name() const { return where.name; }
    bool throughLink() const { return where.throughLink; }
    bool linksWritable() const { return where.linksWritable; }

    // The name in the folder still stands for the locked file itself.
    bool stillInPlace() const
    {
        struct stat current {};
        return ::fstatat(where.folder.get(), where.name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0
               && S_ISREG(current.st_mode) && sameFile(current, status);
    }

private:
    // The kernel's rule for links in shared folders, for reading too: a link
    // of another user than root or us leads only to that user's own file.
    // Whoever may place a link at the name would otherwise have us read (and
    // hand on: the PIN goes on the room's command line) a file that only we
    // may read. Looked at before the open, so that such a file is not even
    // opened; the open file is judged once more.
    bool ownerFits() const
    {
        if (!where.untrustedOwner)
            return true;
        struct stat st {};
        if (::fstatat(where.folder.get(), where.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return true; // missing (or a link by now): left to the open
        return S_ISLNK(st.st_mode) || st.st_uid == *where.untrustedOwner;
    }

    static void logRefusedRead(const fs::path &file)
    {
        LOG_ERROR("Refused to read the settings through the symbolic link " + file.string() +
                  ": neither root nor we own it, and its owner does not own the file it leads to");
    }

    // Not waited for in the kernel: a blocking flock can only be cut short by
    // a signal, and a library has no signal of its own. Retried instead
    // whenever the file is closed (a holder lets go as it closes it; waking
    // then, a waiter gets its turn as a blocked flock would, where retrying
    // on a clock alone would rarely catch the moment between two writes of a
    // busy writer) or is renamed or unlinked, and every 10 ms for a holder
    // that lets go without closing.
    bool lockBy(Clock::time_point deadline)
    {
        Descriptor watch;
        bool watched = false;
        for (;;) {
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return false;
            if (!watched) {
                // Before the next try, so no close after it goes unseen.
                watched = true;
                watch.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
                const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
                if (watch.valid()
                    && ::inotify_add_watch(watch.get(), self.c_str(),
                                           IN_CLOSE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF) < 0)
                    watch.reset();
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                lockTimedOut = true;
                return false;
            }
            if (watch.valid()) {
                pollfd ready{watch.get(), POLLIN, 0};
                if (::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 10))) > 0) {
                    alignas(inotify_event) char events[4096];
                    while (::read(watch.get(), events, sizeof events) > 0) {
                    }
                }
            } else {
                struct timespec pause {0, 1000000};
                ::nanosleep(&pause, nullptr);
            }
        }
    }

    Resolved where;
    Descriptor fd;
    bool locked = false;
    bool lockTimedOut = false;
    struct stat status {};
};

// The locked file's name no longer stood for it when it was to be replaced:
// the whole operation starts again from the path.
class FileMoved : public std::runtime_error {
public:
    explicit FileMoved(const fs::path &file) : std::runtime_error(writeErrorText + file.string()) {}
};

// How often an operation starts again when its file was moved under it.
constexpr int movedAttempts = 100;

// What the locked file holds. complete is false when the file was locked but
// could not be read to its end (its content is then unknown); content is
// empty whenever it is false. tooLarge gives the size of a file that holds
// more than settingsFileSizeLimit bytes, which is not read (complete false).
struct FileContent {
    bool complete = false;
    std::string content;
    std::optional<std::int64_t> tooLarge;
};

FileContent readAll(int fd)
{
    FileContent result;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return result;
    if (st.st_size > settingsFileSizeLimit) {
        result.tooLarge = st.st_size;
        return result;
    }
    // One byte past the bound at most: a file that grows meanwhile is
    // refused all the same, and no more than that is ever held.
    const std::size_t most = static_cast<std::size_t>(settingsFileSizeLimit) + 1;
    std::string content(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == content.size()) {
            if (done == most) {
                result.tooLarge = ::fstat(fd, &st) == 0 && st.st_size > settingsFileSizeLimit
                                      ? st.st_size
                                      : static_cast<std::int64_t>(done);
                return result;
            }
            content.resize(std::min(content.size() * 2, most));
        }
        const ssize_t n = ::pread(fd, &content[done], content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return result;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    result.complete = true;
    result.content = std::move(content);
    return result;
}

FileContent readContent(const LockedFile &lock)
{
    return lock.ok() ? readAll(lock.descriptor()) : FileContent{};
}

bool writeAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void syncFolder(int folder)
{
    const Descriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

// The settings hold the PIN: every file written here is its owner's alone.
constexpr mode_t privateMode = 0600;

// Who a new file is given to. ownerKept tells afterwards whether it could be.
struct Owner {
    uid_t uid;
    gid_t gid;
};

// Gives the new file the owner and group (the group as far as we may; with
// the private mode it grants nothing) and the private mode, then writes the
// text and flushes it to disk. ownerKept is false when the file could not be
// given to its owner: it is then not written.
bool fillNewFile(int fd, const std::string &text, Owner owner, bool &ownerKept)
{
    struct stat self {};
    if (::fstat(fd, &self) != 0)
        return false;
    if ((self.st_uid != owner.uid || self.st_gid != owner.gid) && ::fchown(fd, owner.uid, owner.gid) != 0
        && self.st_uid != owner.uid) {
        ownerKept = false;
        return false;
    }
    return ::fchmod(fd, privateMode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
}

std::string randomSuffix()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // On the heap: the engine's 5 KB state would otherwise be in the static
    // block that every thread of every program starts with and clears.
    thread_local std::unique_ptr<std::mt19937> engine;
    if (!engine)
        engine = std::make_unique<std::mt19937>(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string suffix(6, 'x');
    for (char &c : suffix)
        c = letters[pick(*engine)];
    return suffix;
}

// Gives the unnamed file a temporary name in the folder; "" when that fails.
std::string linkUnnamedFile(int fd, int folder, const std::string &prefix)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + randomSuffix();
        if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
            return name;
        if (errno != EEXIST && ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// Why no new file was made.
enum class NewFileFailure { none, folderClosed, ownerNotKept, other };

// A complete new file with the text under a temporary name in the folder; ""
// (and why) when it cannot be made. Written unnamed where the file system
// allows, so a process killed meanwhile leaves nothing behind.
std::string makeNewFile(int folder, const std::string &prefix, const std::string &text, Owner owner,
                        NewFileFailure &failure)
{
    failure = NewFileFailure::other;
    bool ownerKept = true;
    {
        const Descriptor fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, privateMode));
        if (fd.valid()) {
            // A write that fails here (full disk, size limit) would fail the
            // same way under a name; only a failed link is worth the named way.
            if (!fillNewFile(fd.get(), text, owner, ownerKept)) {
                if (!ownerKept)
                    failure = NewFileFailure::ownerNotKept;
                return {};
            }
            std::string name = linkUnnamedFile(fd.get(), folder, prefix);
            if (!name.empty()) {
                failure = NewFileFailure::none;
                return name;
            }
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + randomSuffix();
        const Descriptor fd(retryOnInterrupt([&] {
            return ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, privateMode);
        }));
        if (!fd.valid()) {
            if (errno == EEXIST)
                continue;
            if (errno == EACCES || errno == EPERM)
                failure = NewFileFailure::folderClosed;
            return {};
        }
        if (fillNewFile(fd.get(), text, owner, ownerKept)) {
            failure = NewFileFailure::none;
            return name;
        }
        ::unlinkat(folder, name.c_str(), 0);
        if (!ownerKept)
            failure = NewFileFailure::ownerNotKept;
        return {};
    }
    return {};
}

void writeAllAt(int fd, const std::string &text, bool &ok)
{
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
}

// Rewrites the locked file itself, under the lock, for when no new file can
// take its place (the folder is closed to us, or a new file could not be
// given to the file's owner). A write that fails puts the old bytes back.
// A file with further names (hard links) is never rewritten: that would
// change every one of them.
bool rewriteInPlace(const LockedFile &lock, const fs::path &file, const std::string &text)
{
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
        LOG_WARNING("No new file can take the place of " + file.string() +
                    " (the folder is not writable, or not to its owner); the settings are rewritten in place");
    const Descriptor fd = reopen(lock.descriptor(), O_RDWR);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return false;
    const FileContent old = readAll(fd.get());
    if (!old.complete)
        return false;
    bool ok = true;
    writeAllAt(fd.get(), text, ok);
    ok = ok && ::ftruncate(fd.get(), static_cast<off_t>(text.size())) == 0 && ::fsync(fd.get()) == 0;
    if (!ok) {
        bool restored = true;
        writeAllAt(fd.get(), old.content, restored);
        if (restored && ::ftruncate(fd.get(), static_cast<off_t>(old.content.size())) == 0)
            ::fsync(fd.get());
        return false;
    }
    // Private from now on, where we may (only the owner or root may).
    if ((st.st_mode & 07777) != privateMode) {
        const int ignored = ::fchmod(fd.get(), privateMode);
        (void)ignored;
    }
    return true;
}

void logRefusedLink(const fs::path &file)
{
    LOG_ERROR("Refused to write the settings through the symbolic link " + file.string() +
              ": it belongs to another user than root or us");
}

// Throws the writer's error unless the locked file may be written by us: a
// symbolic link on the way is followed for writing only when root or the
// writing user owns it (the kernel's rule for links in shared folders;
// otherwise anyone who may place a link there could make us overwrite any
// file we may write), and the file itself must be writable for us, as if it
// were rewritten in place.
void checkWritable(const LockedFile &lock, const fs::path &file)
{
    if (lock.timedOut())
        throw lockedWriteError(file);
    if (!lock.ok())
        throw writeError(file);
    if (!lock.linksWritable()) {
        logRefusedLink(file);
        throw writeError(file);
    }
    if (!reopen(lock.descriptor(), O_WRONLY).valid())
        throw writeError(file);
}

// Writes the text over the locked file: a new file made in the folder that
// holds it, given to its owner, renamed over its name in that folder, and
// only while that name still stands for the locked file (FileMoved
// otherwise). Throws the writer's error.
void writeLocked(const LockedFile &lock, const fs::path &file, const std::string &text)
{
    checkWritable(lock, file);
    const struct stat &locked = lock.fileStatus();
    NewFileFailure failure = NewFileFailure::none;
    const std::string temporary =
        makeNewFile(lock.folder(), "." + lock.name() + ".", text, Owner{locked.st_uid, locked.st_gid}, failure);
    if (!temporary.empty()) {
        if (!lock.stillInPlace()) {
            ::unlinkat(lock.folder(), temporary.c_str(), 0);
            throw FileMoved(file);
        }
        // By name, but in the folder held open: whatever took the name in
        // the meantime is replaced as an entry, never followed.
        if (::renameat(lock.folder(), temporary.c_str(), lock.folder(), lock.name().c_str()) == 0) {
            syncFolder(lock.folder());
            return;
        }
        ::unlinkat(lock.folder(), temporary.c_str(), 0);
        throw writeError(file);
    }
    const bool inPlace = failure == NewFileFailure::folderClosed || failure == NewFileFailure::ownerNotKept;
    if (!inPlace || !rewriteInPlace(lock, file, text))
        throw writeError(file);
}

std::ostream *repairEcho = nullptr; // SetSettingsRepairEcho

void reportRepair(const std::string &text)
{
    LOG_WARNING(text);
    if (repairEcho)
        *repairEcho << text << std::endl;
}

// "name (uid N)", or "uid N" for an account the user database does not have.
std::string accountText(uid_t uid)
{
    const std::optional<low_level::UserEntry> entry = low_level::LookUpUser(uid);
    return entry ? entry->name + " (uid " + std::to_string(uid) + ")" : "uid " + std::to_string(uid);
}

// The folder that holds the locked file, as a path for the records.
fs::path folderPath(const LockedFile &lock, const fs::path &file)
{
    if (!lock.throughLink())
        return file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code error;
    const fs::path where = fs::read_symlink("/proc/self/fd/" + std::to_string(lock.folder()), error);
    return error ? file.parent_path() : where;
}

// Where a copy of the file's old content went (a path), or why none could be
// made there.
struct KeptCopy {
    std::string path;
    std::string why;
};

// How many names a kept copy may take: "<file>.broken", then ".1" to ".99".
constexpr int copyNames = 100;

// The name of a kept copy: 0 for "<base>", else "<base>.<n>".
std::string copyName(const std::string &base, int n)
{
    return n == 0 ? base : base + "." + std::to_string(n);
}

// Why no copy was kept when every name a copy may take is taken, and what
// to do about it.
std::string copyNamesTakenText(const std::string &base, const fs::path &folder)
{
    return "the names " + base + " to " + copyName(base, copyNames - 1) + " in " + folder.string() +
           " are all taken by earlier copies: remove those you no longer need";
}

// Keeps the bytes of the file beside it before a write replaces them: a new
// file that only the old file's owner can read, under the first free name of
// "<file>.broken", "<file>.broken.1", ... It is given to that owner before it
// gets its name, as the new settings file is (root's repair in the station
// user's folder leaves a copy that user can mend); a writer that may not give
// it away (another account's file it may write) keeps it as its own. A kept
// copy is the user's to take back, so none is ever replaced: the new file
// gets its name by a link, which fails on any entry at the name (a link there
// is not followed).
KeptCopy keepCopy(const LockedFile &lock, const fs::path &file, const std::string &content)
{
    const std::string base = lock.name() + brokenSuffix;
    const fs::path folder = folderPath(lock, file);
    const struct stat &locked = lock.fileStatus();
    NewFileFailure failure = NewFileFailure::none;
    std::string temporary =
        makeNewFile(lock.folder(), "." + base + ".", content, Owner{locked.st_uid, locked.st_gid}, failure);
    if (temporary.empty() && failure == NewFileFailure::ownerNotKept)
        temporary = makeNewFile(lock.folder(), "." + base + ".", content, Owner{::geteuid(), ::getegid()}, failure);
    if (temporary.empty())
        return {"", failure == NewFileFailure::folderClosed
                        ? "this account, " + accountText(::geteuid()) + ", may not make files in " + folder.string()
                        : "it could not be written in " + folder.string()};
    std::string why = copyNamesTakenText(base, folder);
    for (int n = 0; n < copyNames; ++n) {
        const std::string name = copyName(base, n);
        if (::linkat(lock.folder(), temporary.c_str(), lock.folder(), name.c_str(), 0) == 0) {
            ::unlinkat(lock.folder(), temporary.c_str(), 0);
            syncFolder(lock.folder());
            return {(folder / name).string(), ""};
        }
        if (errno != EEXIST) {
            why = "it could not be named in " + folder.string();
            break;
        }
    }
    ::unlinkat(lock.folder(), temporary.c_str(), 0);
    return {"", why};
}

// Whether every name a kept copy of the file may take is taken.
bool copyNamesTaken(const fs::path &file)
{
    const std::string base = file.string() + brokenSuffix;
    struct stat st {};
    for (int n = 0; n < copyNames; ++n)
        if (::lstat(copyName(base, n).c_str(), &st) != 0)
            return false;
    return true;
}

// --- reader ----------------------------------------------------------------

// True when the value was taken: an object with exactly seven accepted days.
bool readSchedule(const rapidjson::Value &value, std::vector<bool> &schedule)
{
    if (!value.IsObject())
        return false;
    std::vector<bool> days;
    for (const auto &member : value.GetObject()) {
        std::string name(member.name.GetString(), member.name.GetStringLength());
        // ASCII only, whatever the locale (a Turkish one turns 'i' elsewhere).
        for (char &c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        if (name.size() != 3)
            continue;
        for (const char *day : weekDays) {
            if (name == day) {
                days.push_back(member.value.IsTrue());
                break;
            }
        }
    }
    if (days.size() != weekDays.size())
        return false;
    schedule = std::move(days);
    return true;
}

bool assignInt32(const rapidjson::Value &value, std::int32_t &field)
{
    const auto result = GetJsonInt32(value);
    if (result.ok)
        field = result.value;
    return result.ok;
}

bool assignPort(const rapidjson::Value &value, std::uint16_t &field)
{
    if (!value.IsUint() || value.GetUint() > 65535u)
        return false;
    field = static_cast<std::uint16_t>(value.GetUint());
    return true;
}

bool assignBool(const rapidjson::Value &value, bool &field)
{
    const auto result = GetJsonBool(value);
    if (result.ok)
        field = result.value;
    return result.ok;
}

// Minutes of the older key, as seconds; skipped when they do not fit.
bool assignLegacyMinutes(const rapidjson::Value &value, std::int32_t &seconds)
{
    const auto minutes = GetJsonInt32(value);
    if (!minutes.ok)
        return false;
    const std::int64_t result = static_cast<std::int64_t>(minutes.value) * 60;
    if (result < INT32_MIN || result > INT32_MAX)
        return false;
    seconds = static_cast<std::int32_t>(result);
    return true;
}

// How a value of each kind of the settings schema is taken into its field: an
// acceptable value is stored (true), any other leaves the field as it was.
namespace schema = settings::schema;
bool readValue(schema::Int32, const rapidjson::Value &v, std::int32_t &field) { return assignInt32(v, field); }
bool readValue(schema::Port, const rapidjson::Value &v, std::uint16_t &field) { return assignPort(v, field); }
bool readValue(schema::Bool, const rapidjson::Value &v, bool &field) { return assignBool(v, field); }
bool readValue(schema::String, const rapidjson::Value &v, std::string &field) { return AssignJsonString(v, field); }
bool readValue(schema::MonitorId, const rapidjson::Value &v, std::string &field) { return AssignMonitorId(v, field); }
bool readValue(schema::Schedule, const rapidjson::Value &v, std::vector<bool> &field) { return readSchedule(v, field); }
bool readValue(schema::LegacyMinutes, const rapidjson::Value &v, std::int32_t &field)
{
    return assignLegacyMinutes(v, field);
}

// What a key of each kind takes, for the record of a value that was dropped.
constexpr const char *takes(schema::Int32) { return "a whole number from -2147483648 to 2147483647"; }
constexpr const char *takes(schema::Port) { return "a whole number from 0 to 65535"; }
constexpr const char *takes(schema::Bool) { return "true or false"; }
constexpr const char *takes(schema::String) { return "a text in double quotes"; }
constexpr const char *takes(schema::MonitorId)
{
    return "the id of a monitor of this desktop session, in double quotes";
}
constexpr const char *takes(schema::Schedule) { return "an object of the seven days, each true or false"; }
constexpr const char *takes(schema::LegacyMinutes) { return "a whole number of minutes"; }

using MemberReader = bool (*)(const rapidjson::Value &, RoomManagerSettings &, WebManagerSettings &);

struct KnownMember {
    std::string_view key;
    MemberReader read;
    const char *takes;
};

#define KESTROVA_SETTINGS_READER_ROW(record, kind, key, field, def, necessary, position)           \
    {key,                                                                                          \
     [](const rapidjson::Value &v, [[maybe_unused]] RoomManagerSettings &room,                     \
        [[maybe_unused]] WebManagerSettings &web) {                                                \
         return readValue(schema::kind{}, v, KESTROVA_SETTINGS_RECORD(record, room, web).field);   \
     },                                                                                            \
     takes(schema::kind{})},

// The keys the reader knows (every row of the schema), each with what it does
// with an acceptable value.
const KnownMember knownMembers[] = {KESTROVA_SETTINGS_SCHEMA(KESTROVA_SETTINGS_READER_ROW)};
#undef KESTROVA_SETTINGS_READER_ROW

// The keys whose values never go into the log: the PIN lets anyone who reads
// it into the room.
bool secretKey(std::string_view key)
{
    return key == "pin";
}

// What the member walk left out: a known key's value that the key does not
// take, or a key that is none of the station's.
struct DroppedMember {
    std::string key;
    std::string value; // compact JSON
    bool tooDeep = false; // value holds a note instead (see droppedMember)
    const KnownMember *known = nullptr;
};

// How deep a dropped value may nest to be written out in its record.
constexpr std::size_t shownNesting = 32;

// Whether the value nests deeper than `limit` arrays and objects. Walked with
// a list of its own instead of recursion: the file may nest as deep as its
// size allows, and the stack must not overflow on it.
bool nestsDeeperThan(const rapidjson::Value &value, std::size_t limit)
{
    std::vector<std::pair<const rapidjson::Value *, std::size_t>> open{{&value, 0}};
    while (!open.empty()) {
        const auto [at, depth] = open.back();
        open.pop_back();
        if (!at->IsArray() && !at->IsObject())
            continue;
        if (depth >= limit)
            return true;
        if (at->IsArray())
            for (const auto &element : at->GetArray())
                open.push_back({&element, depth + 1});
        else
            for (const auto &member : at->GetObject())
                open.push_back({&member.value, depth + 1});
    }
    return false;
}

// A dropped member as its record shows it: its value as compact JSON, or a
// note for one too deep to be written out.
DroppedMember droppedMember(const rapidjson::Value &name, const rapidjson::Value &value, const KnownMember *known)
{
    DroppedMember member{std::string(name.GetString(), name.GetStringLength()), "", false, known};
    member.tooDeep = nestsDeeperThan(value, shownNesting);
    member.value = member.tooDeep ? "nested deeper than " + std::to_string(shownNesting) + " levels"
                                  : JsonToString(value, false);
    return member;
}

// The text as a JSON string, whole: control characters escaped, so that it
// stays on its line of the log.
std::string jsonString(const std::string &text)
{
    const rapidjson::Value value(rapidjson::StringRef(text.data(), static_cast<rapidjson::SizeType>(text.size())));
    return JsonToString(value, false);
}

// The record of a member that a write drops from the file. Beside a kept copy
// of the file it is short (the copy holds the value, and a key of no setting
// keeps its value to itself); without one the record is all that is left of
// the member, and holds it whole, but never the PIN's value.
std::string droppedText(const DroppedMember &member, bool whole)
{
    const std::string key = whole ? jsonString(member.key) : "\"" + utils::peerText(member.key) + "\"";
    if (!member.known)
        return "Dropped the settings key " + key + " with its value" + (whole ? " (" + member.value + ")" : "") +
               ": it is not a key of the station's settings";
    const std::string shown = secretKey(member.known->key) ? std::string("its value not shown: it may be the PIN")
                              : whole                      ? member.value
                                                           : utils::peerText(member.value);
    return "Dropped the value of the settings key " + key + " (" + shown + "): the key takes " + member.known->takes;
}

// The members left out by the walk that the text to be written does not hold
// as they were: a member whose key is written with the same value (an empty
// monitor id, say) loses nothing.
std::vector<DroppedMember> lostInWrite(const std::vector<DroppedMember> &dropped, const std::string &text)
{
    std::vector<DroppedMember> lost;
    if (dropped.empty())
        return lost;
    rapidjson::Document written;
    written.Parse(text.c_str());
    for (const DroppedMember &member : dropped) {
        const rapidjson::Value key(rapidjson::StringRef(member.key.data(), member.key.size()));
        const auto found = written.IsObject() ? written.FindMember(key) : written.MemberEnd();
        if (!member.known || !written.IsObject() || found == written.MemberEnd()
            || JsonToString(found->value, false) != member.value)
            lost.push_back(member);
    }
    return lost;
}

// The member walk failed on content that parsed: the content is as suspect
// as unparsable content.
class WalkError : public std::runtime_error {
public:
    explicit WalkError(const std::string &what) : std::runtime_error(what) {}
};

// Before a write that drops what the records could not take: the file's old
// content kept in a copy, or where no copy can be made, each member dropped
// recorded whole in the log first (what a write drops is never lost without
// a record). Throws the writer's error when not even that can be done: a
// value too deep to be written out.
KeptCopy keepDropped(const LockedFile &lock, const fs::path &file, const std::string &content,
                     const std::vector<DroppedMember> &lost)
{
    KeptCopy copy = keepCopy(lock, file, content);
    if (!copy.path.empty())
        return copy;
    for (const DroppedMember &member : lost) {
        if (member.tooDeep) {
            // Also on the terminal of "install": the error that stops it
            // names only the file.
            const std::string text = "The settings file " + file.string() + " is not rewritten: the value of its key " +
                                     jsonString(member.key) + " is " + member.value + ", too deep for the log, and "
                                     "no copy of the file can be kept (" + copy.why + "): take that value out of "
                                     "the file, then start the station again";
            LOG_ERROR(text);
            if (repairEcho)
                *repairEcho << text << std::endl;
            throw writeError(file);
        }
    }
    for (const DroppedMember &member : lost)
        reportRepair(droppedText(member, true));
    return copy;
}

// After a write that left out what the records could not take: each value
// dropped (recorded already when no copy was kept), and where the file's old
// content is.
void reportDropped(const fs::path &file, const std::vector<DroppedMember> &dropped, const KeptCopy &copy)
{
    const std::string what = "The settings file " + file.string() +
                             " held values that its keys do not take: it is rewritten without them";
    if (copy.path.empty()) {
        reportRepair(what + "; no copy of its old content could be kept (" + copy.why +
                     "), the records above hold each value dropped");
        return;
    }
    // Each by name up to a point: the kept copy holds them all.
    constexpr std::size_t named = 20;
    for (std::size_t i = 0; i < dropped.size() && i < named; ++i)
        reportRepair(droppedText(dropped[i], false));
    if (dropped.size() > named)
        reportRepair("Dropped " + std::to_string(dropped.size() - named) + " more settings values or keys");
    reportRepair(what + ", its old content is kept in " + copy.path);
}

// Parses the content and stores every acceptable member; the records of the
// members left out go to `dropped` when it is given. Throws (before any field
// is touched) when the content is empty or not a JSON object, or when the
// walk over its members fails.
void parseInto(const std::string &content, const fs::path &file, RoomManagerSettings &room,
               WebManagerSettings &web, std::vector<DroppedMember> *dropped = nullptr)
{
    if (content.empty())
        throw readError(file);
    rapidjson::Document document;
    // Iterative: however deep the nesting, the parser's stack is on the heap.
    document.Parse<rapidjson::kParseIterativeFlag>(content.c_str());
    if (document.HasParseError()) {
        std::string what = rapidjson::GetParseError_En(document.GetParseError());
        if (!what.empty() && what.back() == '.')
            what.pop_back();
        throw ParseError("it is not valid JSON at byte " + std::to_string(document.GetErrorOffset()) + ": " + what);
    }
    if (!document.IsObject())
        throw ParseError("it is JSON, but not an object of keys and values");
    RoomManagerSettings newRoom = room;
    WebManagerSettings newWeb = web;
    std::vector<DroppedMember> left;
    try {
        for (const auto &member : document.GetObject()) {
            const KnownMember *found = nullptr;
            for (const KnownMember &known : knownMembers) {
                if (JsonKeyEquals(member.name, known.key)) {
                    found = &known;
                    break;
                }
            }
            const bool taken = found && found->read(member.value, newRoom, newWeb);
            if (!taken && dropped)
                left.push_back(droppedMember(member.name, member.value, found));
        }
    } catch (const std::exception &e) {
        throw WalkError(e.what());
    }
    room = std::move(newRoom);
    web = std::move(newWeb);
    if (dropped)
        *dropped = std::move(left);
}

// --- writer ----------------------------------------------------------------

rapidjson::Value text(const std::string &value, rapidjson::Document::AllocatorType &allocator)
{
    return rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator);
}

// How a field of each kind of the settings schema is written: one member of
// the document (none for a legacy key, which is only read).
using Allocator = rapidjson::Document::AllocatorType;
void writeValue(schema::Int32, rapidjson::Document &d, const char *key, std::int32_t value)
{
    d.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), d.GetAllocator());
}
void writeValue(schema::Port, rapidjson::Document &d, const char *key, std::uint16_t value)
{
    d.AddMember(rapidjson::StringRef(key), rapidjson::Value(static_cast<unsigned>(value)), d.GetAllocator());
}
void writeValue(schema::Bool, rapidjson::Document &d, const char *key, bool value)
{
    d.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), d.GetAllocator());
}
void writeValue(schema::String, rapidjson::Document &d, const char *key, const std::string &value)
{
    d.AddMember(rapidjson::StringRef(key), text(value, d.GetAllocator()), d.GetAllocator());
}
void writeValue(schema::MonitorId, rapidjson::Document &d, const char *key, const std::string &value)
{
    writeValue(schema::String{}, d, key, value);
}
// The seven days, or an empty object when the field does not hold seven.
void writeValue(schema::Schedule, rapidjson::Document &d, const char *key, const std::vector<bool> &value)
{
    Allocator &a = d.GetAllocator();
    rapidjson::Value schedule(rapidjson::kObjectType);
    if (value.size() == weekDays.size()) {
        for (std::size_t day = 0; day < weekDays.size(); ++day)
            schedule.AddMember(rapidjson::StringRef(weekDays[day]), rapidjson::Value(static_cast<bool>(value[day])),
                               a);
    }
    d.AddMember(rapidjson::StringRef(key), std::move(schedule), a);
}
void writeValue(schema::LegacyMinutes, rapidjson::Document &, const char *, std::int32_t) {}

using Change = std::function<void(RoomManagerSettings &, WebManagerSettings &)>;

// How a load-change-store went: why the file's content could not be used
// (or, for an update, anything that failed before its first write), and why
// the file could not be written.
struct StoreOutcome {
    std::optional<std::string> readFailure;
    std::optional<std::string> writeFailure;
};

// What a load-change-store does besides reading.
struct StoreRequest {
    const Change *change = nullptr;       // applied to what was read, then written
    const Change *repairChange = nullptr; // applied to the defaults a repair writes
    bool writeAgain = true;               // a failed write or change is answered by writing the records as they stand
};

// Reads, lets the caller change the records and writes them back, all under
// one lock; the fallback of UpdateSettings, ChangeSettings and
// LoadSettingsOrDefaults. Throws FileMoved only.
StoreOutcome loadChangeStoreOnce(const fs::path &file, RoomManagerSettings &room, WebManagerSettings &web,
                                 const StoreRequest &request, Clock::time_point deadline)
{
    LockedFile lock(file, O_RDONLY, deadline);
    if (lock.timedOut())
        return {std::string(lockedReadError(file).what()), std::string(lockedWriteError(file).what())};
    const FileContent read = readContent(lock);
    if (read.tooLarge)
        return {std::string(tooLargeReadError(file, *read.tooLarge).what()),
                std::string(tooLargeWriteError(file, *read.tooLarge).what())};
    std::string cause;
    std::string repairReason; // what was wrong with the content, for the repair's record
    std::vector<DroppedMember> dropped; // the members the records could not take
    std::optional<KeptCopy> dropKept;   // made once: a write tried again drops the same members
    bool dropRefused = false;           // neither a copy nor the records could hold them (said once)
    bool parsed = false;
    bool changed = false;
    bool suspect = false; // the file's bytes may be all there is of someone's settings
    try {
        parseInto(read.content, file, room, web, &dropped);
        parsed = true;
        if (!request.change)
            return {};
        (*request.change)(room, web);
        changed = true;
        const std::string text = SettingsToText(room, web);
        // A change that leaves the file's bytes as they are writes nothing:
        // most of the service's updates (its port at start, the browser
        // arguments at the end) find the file as they would leave it, and
        // every rewrite costs two flushes to the disk. Whether the file could
        // have been written is still told, as a write would tell it.
        if (read.complete && text == read.content) {
            checkWritable(lock, file);
            return {};
        }
        // The records hold the defaults where the file held what its keys do
        // not take: the write drops those values, so the bytes are kept first.
        const std::vector<DroppedMember> lost = lostInWrite(dropped, text);
        if (!lost.empty()) {
            dropRefused = true; // unless keepDropped returns
            dropKept = keepDropped(lock, file, read.content, lost);
            dropRefused = false;
        }
        writeLocked(lock, file, text);
        if (!lost.empty())
            reportDropped(file, lost, *dropKept);
        return {};
    } catch (const FileMoved &) {
        throw;
    } catch (const ParseError &error) {
        cause = error.what();
        repairReason = error.reason();
        suspect = true;
    } catch (const WalkError &error) {
        cause = error.what();
        repairReason = cause;
        suspect = true;
    } catch (const std::exception &error) {
        cause = error.what();
    }
    if (parsed && !request.writeAgain)
        return {std::nullopt, cause};
    try {
        if (lock.ok() && !read.complete) {
            // Locked but not readable to its end: its bytes cannot be kept, so
            // the file is left as it is.
            LOG_ERROR("Could not read the whole settings file " + file.string() + "; it is left unrepaired");
            throw writeError(file.string() + brokenSuffix);
        }
        if (!lock.linksWritable()) {
            logRefusedLink(file);
            throw writeError(file);
        }
        if (lock.throughLink() && (suspect || read.content.empty())) {
            // A repair replaces what may be someone else's file: never through a link.
            LOG_ERROR("The settings file " + file.string() + " is a symbolic link; it is not repaired");
            throw writeError(file);
        }
        if (!lock.ok())
            throw writeError(file);
        const bool repaired = suspect && !read.content.empty();
        RoomManagerSettings newRoom = room;
        WebManagerSettings newWeb = web;
        if (!changed && request.repairChange && *request.repairChange)
            (*request.repairChange)(newRoom, newWeb);
        const std::string text = SettingsToText(newRoom, newWeb);
        const std::vector<DroppedMember> lost = parsed ? lostInWrite(dropped, text) : std::vector<DroppedMember>{};
        KeptCopy copy;
        if (repaired) {
            // Nothing of the file can be had but its bytes: no copy, no repair.
            copy = keepCopy(lock, file, read.content);
            if (copy.path.empty())
                throw writeError(file.string() + brokenSuffix);
        } else if (!lost.empty()) {
            if (dropRefused)
                throw writeError(file);
            if (!dropKept)
                dropKept = keepDropped(lock, file, read.content, lost);
            copy = *dropKept;
        }
        room = std::move(newRoom);
        web = std::move(newWeb);
        writeLocked(lock, file, text);
        // The operator's settings are gone from the file: say where they are
        // (the error text the callers pass on is a fixed one and does not).
        if (repaired)
            reportRepair("The settings file " + file.string() + " could not be used (" + repairReason +
                         "): it is rewritten with the defaults, its old content is kept in " + copy.path +
                         "; to use those settings again, mend that copy and put it back in place of the file");
        else if (!lost.empty())
            reportDropped(file, lost, copy);
    } catch (const FileMoved &) {
        throw;
    } catch (const std::exception &error) {
        return {cause, std::string(error.what())};
    }
    return {cause, std::nullopt};
}

// The same, started again from the path (and from the records as passed)
// while the file is moved under it.
StoreOutcome loadChangeStore(const fs::path &file, RoomManagerSettings &room, WebManagerSettings &web,
                             const StoreRequest &request)
{
    const RoomManagerSettings givenRoom = room;
    const WebManagerSettings givenWeb = web;
    const Clock::time_point deadline = Clock::now() + lockWaitLimit;
    for (int attempt = 1;; ++attempt) {
        try {
            return loadChangeStoreOnce(file, room, web, request, deadline);
        } catch (const FileMoved &moved) {
            room = givenRoom;
            web = givenWeb;
            if (attempt == movedAttempts)
                return {std::nullopt, std::string(moved.what())};
        }
    }
}

// The error text of UpdateSettings and LoadSettingsOrDefaults.
std::optional<std::string> fallbackText(const StoreOutcome &outcome)
{
    if (outcome.writeFailure)
        return "De-serialization and Serialization failed because: " + *outcome.writeFailure;
    if (outcome.readFailure)
        return "De-serialization failed because: " + *outcome.readFailure + ". (Use default settings!)";
    return std::nullopt;
}

} // namespace

std::optional<std::string> ForeignLinkOnSettingsPath(const fs::path &file)
{
    Resolved where;
    (void)resolve(file, where);
    if (!where.foreignLinkOwner)
        return std::nullopt;
    return "a symbolic link on its way belongs to another user than root or us (uid=" +
           std::to_string(*where.foreignLinkOwner) + ")";
}

namespace {

// The file is there, but this account may not read it or write it: its owner
// and mode, and the remedy.
std::optional<std::string> accessAdvice(const fs::path &file)
{
    const bool readable = ::faccessat(AT_FDCWD, file.c_str(), R_OK, AT_EACCESS) == 0 || errno != EACCES;
    const bool writable = ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
    struct stat st {};
    if ((readable && writable) || ::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string may = !readable && !writable ? "may neither read nor write it"
                            : readable              ? "may read it but not write it"
                                                    : "may write it but not read it";
    const std::optional<low_level::UserEntry> self = low_level::LookUpUser(::geteuid());
    // The folder with it: a station whose user was given the file alone
    // cannot replace it by a new file nor make its lock file there.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    return "The settings file " + file.string() + " belongs to " + accountText(st.st_uid) + " with mode " + mode +
           ", and this account, " + accountText(::geteuid()) + ", " + may +
           ": give the settings folder with what it holds to the account that runs the station, as root (chown -R " +
           (self ? self->name : std::to_string(::geteuid())) + ": " + folder.string() + ")";
}

// What makes a settings file where there is none, and gives it with its
// folder to the station's user.
std::string installRemedy(const fs::path &file)
{
    return "the install step lays down the settings folder and a settings.json with the defaults (as root: cmake "
           "--install <the station's build folder>; it never overwrites a file), then give the settings folder with "
           "what it holds to the account that runs the station (as root: chown -R <user>: " +
           (file.parent_path().empty() ? std::string(".") : file.parent_path().string()) + ")";
}

// The file's content cannot be used and it was not repaired: what is wrong
// with it, why a repair leaves it alone, and what to do. None when its content
// can be used (or cannot be read at all, nor at once: a holder of the lock has
// been waited for by the operation that failed).
std::optional<std::string> unrepairedAdvice(const fs::path &file, bool throughLink)
{
    std::string content;
    {
        LockedFile lock(file, O_RDONLY, Clock::now());
        const FileContent read = readContent(lock);
        if (read.tooLarge)
            return "The settings file " + file.string() + " holds " + std::to_string(*read.tooLarge) +
                   " bytes, more than the " + std::to_string(settingsFileSizeLimit) +
                   " bytes a settings file may hold: it is not read, and left as it is. Move it away (as root), "
                   "then " + installRemedy(file);
        if (!read.complete || read.content.empty())
            return std::nullopt;
        content = read.content;
    }
    std::string fault;
    try {
        RoomManagerSettings room;
        WebManagerSettings web;
        parseInto(content, file, room, web);
        return std::nullopt;
    } catch (const ParseError &error) {
        fault = error.reason();
    } catch (const std::exception &error) {
        fault = error.what();
    }
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const std::string kept = "a repair first keeps its content in a copy beside it, and ";
    const std::string why =
        throughLink ? "it is a symbolic link, and a repair never writes through one"
        : ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0
            ? kept + "this account, " + accountText(::geteuid()) + ", may not make files in " + folder.string()
        : copyNamesTaken(file)
            ? kept + copyNamesTakenText(file.filename().string() + brokenSuffix, folder)
            : kept + "none could be made in " + folder.string();
    return "The settings file " + file.string() + " cannot be used: " + fault + ". It is left as it is (" + why +
           "): mend it, then start the station again";
}

} // namespace

std::optional<std::string> SettingsFileAdvice(const fs::path &given)
{
    const fs::path file = given.empty() ? fs::path(std::string(settingsFolder) + settingsFileName) : given;
    const std::string remedy = installRemedy(file);
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return "The settings file " + file.string() + " is a directory: remove it (as root), then " + remedy;
        if (std::optional<std::string> access = accessAdvice(file))
            return access;
        return unrepairedAdvice(file, S_ISLNK(st.st_mode));
    }
    if (errno != ENOENT)
        return std::nullopt;
    const fs::path folder = file.parent_path();
    if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT)
        return "The settings folder " + folder.string() + " is missing: " + remedy;
    return "The settings file " + file.string() + " is missing: " + remedy;
}

void SetSettingsRepairEcho(std::ostream *echo)
{
    repairEcho = echo;
}

fs::path GetSettingsFilePath()
{
    const fs::path folder(settingsFolder);
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (!ec && fs::exists(status))
        return fs::path(std::string(settingsFolder) + settingsFileName);
    const bool created = fs::create_directory(folder, ec);
    if (created || fs::is_directory(folder, ec))
        return fs::path(std::string(settingsFolder) + settingsFileName);
    return {};
}

std::string SettingsToText(const RoomManagerSettings &room, const WebManagerSettings &web)
{
    rapidjson::Document document;
    document.SetObject();
#define KESTROVA_SETTINGS_WRITER_ROW(record, kind, key, field, def, necessary, position) \
    writeValue(schema::kind{}, document, key, KESTROVA_SETTINGS_RECORD(record, room, web).field);
    // Every key of the schema in its order.
    KESTROVA_SETTINGS_SCHEMA(KESTROVA_SETTINGS_WRITER_ROW)
#undef KESTROVA_SETTINGS_WRITER_ROW
    return JsonToString(document, true);
}

void SerializeSettings(const fs::path &file, const RoomManagerSettings &room, const WebManagerSettings &web)
{
    const std::string content = SettingsToText(room, web);
    const Clock::time_point deadline = Clock::now() + lockWaitLimit;
    for (int attempt = 1;; ++attempt) {
        try {
            LockedFile lock(file, O_WRONLY, deadline);
            writeLocked(lock, file, content);
            return;
        } catch (const FileMoved &) {
            if (attempt == movedAttempts)
                throw writeError(file);
        }
    }
}

void DeserializeSettings(const fs::path &file, RoomManagerSettings &room, WebManagerSettings &web)
{
    std::string content;
    {
        LockedFile lock(file, O_RDONLY, Clock::now() + lockWaitLimit);
        if (lock.timedOut())
            throw lockedReadError(file);
        FileContent read = readContent(lock);
        if (read.tooLarge)
            throw tooLargeReadError(file, *read.tooLarge);
        content = std::move(read.content);
    }
    parseInto(content, file, room, web);
}

std::optional<std::string> UpdateSettings(const fs::path &file, Change change)
{
    RoomManagerSettings room = settings::MakeDefaultRoomManagerSettings();
    WebManagerSettings web = settings::MakeDefaultWebManagerSettings();
    StoreRequest request;
    request.change = &change;
    return fallbackText(loadChangeStore(file, room, web, request));
}

settings::SettingsChangeResult ChangeSettings(const fs::path &file,
                                              const std::function<void(settings::SettingsPair &)> &change)
{
    settings::SettingsChangeResult result{{settings::MakeDefaultRoomManagerSettings(),
                                           settings::MakeDefaultWebManagerSettings()},
                                          std::nullopt, std::nullopt};
    const Change onRecords = [&change](RoomManagerSettings &room, WebManagerSettings &web) {
        settings::SettingsPair pair{std::move(room), std::move(web)};
        change(pair);
        room = std::move(pair.room);
        web = std::move(pair.web);
    };
    StoreRequest request;
    request.change = &onRecords;
    request.repairChange = &onRecords;
    request.writeAgain = false;
    const StoreOutcome outcome = loadChangeStore(file, result.settings.room, result.settings.web, request);
    if (outcome.readFailure)
        result.loadError = fallbackText(outcome);
    result.writeError = outcome.writeFailure;
    return result;
}

settings::SettingsLoadResult LoadSettingsOrDefaults(const fs::path &file)
{
    settings::SettingsLoadResult result{{settings::MakeDefaultRoomManagerSettings(),
                                         settings::MakeDefaultWebManagerSettings()},
                                        std::nullopt};
    result.error = fallbackText(loadChangeStore(file, result.settings.room, result.settings.web, StoreRequest{}));
    return result;
}

settings::SettingsLoadResult LoadSettingsOrDefaults(const fs::path &file, const Change &repairChange)
{
    settings::SettingsLoadResult result{{settings::MakeDefaultRoomManagerSettings(),
                                         settings::MakeDefaultWebManagerSettings()},
                                        std::nullopt};
    StoreRequest request;
    request.repairChange = &repairChange;
    result.error = fallbackText(loadChangeStore(file, result.settings.room, result.settings.web, request));
    return result;
}
