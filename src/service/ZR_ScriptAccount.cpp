#include "service/ZR_ScriptAccount.h"

#include "foundation/files/Descriptor.h"
#include "foundation/process/UserDatabase.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace high_level {

namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path.
constexpr int maxLinks = 40;

using io::Descriptor;

Descriptor openPath(int folder, const char *name)
{
    int fd;
    do {
        fd = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return Descriptor(fd);
}

// Written by a group or by everyone.
bool writableByOthers(const struct stat &st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

void addPieces(std::deque<std::string> &pending, const fs::path &path)
{
    std::deque<std::string> pieces;
    for (const fs::path &piece : path.relative_path())
        pieces.push_back(piece.string());
    pending.insert(pending.begin(), pieces.begin(), pieces.end());
}

std::string unfollowable(const std::string &what, int error)
{
    return "the path of " + what + " could not be followed: " + std::strerror(error);
}

// The kernel reads this much of a file for its "#!" line.
constexpr std::size_t interpreterLineSize = 256;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The program and the argument of the "#!" line at the start of the file
// `file` (an O_PATH descriptor of a regular file) as the kernel splits them:
// the name ends at a blank, the argument is the rest of the line without its
// outer blanks, and a NUL ends either. A line longer than the kernel reads is
// cut there (the kernel then refuses the file, or runs what the cut names).
std::optional<std::vector<std::string>> readInterpreterLine(int file)
{
    // Opened again through the descriptor: the very file that was judged.
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    Descriptor reader;
    do {
        reader = Descriptor(::open(self.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    } while (!reader.valid() && errno == EINTR);
    if (!reader.valid())
        return std::nullopt;
    char buffer[interpreterLineSize];
    std::size_t size = 0;
    while (size < sizeof buffer) {
        const ssize_t got = ::read(reader.get(), buffer + size, sizeof buffer - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    std::vector<std::string> line;
    if (size < 2 || buffer[0] != '#' || buffer[1] != '!')
        return line;
    std::string text(buffer + 2, size - 2);
    text = text.substr(0, text.find_first_of(std::string("\n\0", 2)));
    std::size_t at = 0;
    while (at < text.size() && blank(text[at]))
        ++at;
    std::size_t nameEnd = at;
    while (nameEnd < text.size() && !blank(text[nameEnd]))
        ++nameEnd;
    if (nameEnd == at)
        return line;
    line.push_back(text.substr(at, nameEnd - at));
    at = nameEnd;
    while (at < text.size() && blank(text[at]))
        ++at;
    std::size_t end = text.size();
    while (end > at && blank(text[end - 1]))
        --end;
    if (end > at)
        line.push_back(text.substr(at, end - at));
    return line;
}

} // namespace

FileControl GetFileControl(const fs::path &file, const std::string &what, MayName may)
{
    FileControl control;
    auto unclear = [&control](std::string reason) {
        control.unclear = std::move(reason);
        return control;
    };
    // Where the path leads to no file, whoever may put one there controls it:
    // the accounts counted so far and, where the entry is missing from a
    // folder (not where a file stands in the way), those the folder lets write.
    auto nothing = [&](const struct stat *folder) {
        if (may == MayName::fileOnly)
            return unclear(unfollowable(what, ENOENT));
        if (!control.owners.empty() || (folder != nullptr && writableByOthers(*folder)))
            return unclear(what + " does not exist, and another account than root could put a file there");
        return control;
    };

    std::error_code ec;
    const fs::path absolute = file.is_absolute() ? file : fs::absolute(file, ec);
    if (ec)
        return unclear(unfollowable(what, ec.value()));

    // The folder the next entry is looked up in, and whether it was judged.
    Descriptor folder = openPath(AT_FDCWD, "/");
    struct stat folderStat {};
    bool judged = false;
    std::deque<std::string> pending;
    addPieces(pending, absolute);
    int links = 0;
    for (;;) {
        if (!judged) {
            if (!folder.valid() || ::fstat(folder.get(), &folderStat) != 0)
                return unclear(unfollowable(what, errno));
            if (folderStat.st_uid != 0)
                control.owners.insert(folderStat.st_uid);
            // In a sticky folder only an entry's owner (counted as it is met)
            // and the folder's may replace the entry.
            if (writableByOthers(folderStat) && (folderStat.st_mode & S_ISVTX) == 0)
                return unclear("a folder on the path of " + what +
                               " may be written by a group or by everyone");
            judged = true;
        }
        if (pending.empty()) {
            if (may == MayName::anything)
                return control;
            return unclear("the path of " + what + " leads to a folder");
        }
        const std::string name = pending.front();
        pending.pop_front();
        if (name.empty() || name == ".")
            continue;

        Descriptor entry = openPath(folder.get(), name.c_str());
        struct stat st {};
        if (!entry.valid() && errno == ENOENT)
            return nothing(&folderStat);
        if (!entry.valid() || ::fstat(entry.get(), &st) != 0)
            return unclear(unfollowable(what, errno));
        if (st.st_uid != 0)
            control.owners.insert(st.st_uid);

        if (S_ISLNK(st.st_mode)) {
            if (++links > maxLinks)
                return unclear("the path of " + what + " leads through too many links");
            const std::optional<std::string> target = io::ReadLinkAt(entry.get());
            if (!target)
                return unclear(unfollowable(what, errno));
            const fs::path next(*target);
            addPieces(pending, next);
            if (next.is_absolute()) {
                folder = openPath(AT_FDCWD, "/");
                judged = false;
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            folder = std::move(entry);
            judged = false;
            continue;
        }
        if (!pending.empty()) {
            // Nothing can be below a file but by replacing it: its owner and
            // its folder's decide, as counted.
            if (may == MayName::fileOnly)
                return unclear("the path of " + what + " does not lead to a regular file");
            return nothing(nullptr);
        }
        if (!S_ISREG(st.st_mode)) {
            if (may != MayName::anything)
                return unclear("the path of " + what + " does not lead to a regular file");
            return control;
        }
        if (writableByOthers(st))
            return unclear(what + " may be written by a group or by everyone");
        if (may != MayName::fileOnly) {
            std::optional<std::vector<std::string>> line = readInterpreterLine(entry.get());
            if (!line)
                return unclear(what + " could not be read: " + std::strerror(errno));
            control.interpreterLine = std::move(*line);
        }
        return control;
    }
}

FileControl GetLineControl(const fs::path &program, zr::span<const std::string> args)
{
    // The kernel follows a few "#!" lines in a row (a script as interpreter);
    // a line that leads further is not run, or not run by us.
    constexpr int maxInterpreters = 8;
    struct Name {
        fs::path path;
        std::string what;
        MayName may;
        int depth;
    };
    std::deque<Name> names{{program, "the script", MayName::fileOrNothing, 0}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!args[i].empty())
            names.push_back(
                {args[i], "the script's argument " + std::to_string(i + 1), MayName::anything, 0});
    }

    FileControl line;
    std::set<std::pair<std::string, MayName>> seen;
    while (!names.empty()) {
        const Name name = std::move(names.front());
        names.pop_front();
        // A file named twice (a script that names itself on its "#!" line)
        // is judged once.
        if (!seen.insert({name.path.lexically_normal().string(), name.may}).second)
            continue;
        FileControl control = GetFileControl(name.path, name.what, name.may);
        line.owners.insert(control.owners.begin(), control.owners.end());
        if (control.unclear) {
            line.unclear = std::move(control.unclear);
            return line;
        }
        if (control.interpreterLine.empty())
            continue;
        if (name.depth >= maxInterpreters) {
            line.unclear = "the \"#!\" lines from " + name.what + " lead through too many programs";
            return line;
        }
        names.push_back({control.interpreterLine[0],
                         "the program that the \"#!\" line of " + name.what + " names",
                         MayName::fileOrNothing, name.depth + 1});
        if (control.interpreterLine.size() > 1)
            names.push_back({control.interpreterLine[1], "the argument of the \"#!\" line of " + name.what,
                             MayName::anything, name.depth + 1});
    }
    return line;
}

low_level::Result<std::optional<ScriptAccount>> GetScriptAccount(const fs::path &settingsFile,
                                                                 const fs::path &script,
                                                                 zr::span<const std::string> args)
{
    using R = low_level::Result<std::optional<ScriptAccount>>;
    if (::geteuid() != 0)
        return std::optional<ScriptAccount>();
    // Whoever may change the settings file names the program; whoever may
    // change a file the line runs chooses what it does.
    const FileControl settingsControl = GetFileControl(settingsFile, "the settings file");
    if (settingsControl.unclear)
        return R::failure(*settingsControl.unclear);
    const FileControl lineControl = GetLineControl(script, args);
    if (lineControl.unclear)
        return R::failure(*lineControl.unclear);
    std::set<uid_t> owners = settingsControl.owners;
    owners.insert(lineControl.owners.begin(), lineControl.owners.end());
    if (owners.empty())
        return std::optional<ScriptAccount>();
    if (owners.size() > 1) {
        std::string list;
        for (uid_t owner : owners)
            list += (list.empty() ? "" : ", ") + std::to_string(owner);
        return R::failure("more than one account (" + list + ") controls the settings file " +
                          settingsFile.string() + " and the script " + script.string());
    }

    const uid_t uid = *owners.begin();
    const std::optional<low_level::UserEntry> entry = low_level::LookUpUser(uid);
    if (!entry)
        return R::failure("the account " + std::to_string(uid) + ", which controls the settings file " +
                          settingsFile.string() + " or the script " + script.string() +
                          ", has no entry in the user database");

    ScriptAccount account;
    low_level::Credentials &ids = account.credentials;
    ids.uid = uid;
    ids.gid = entry->gid;
    int count = 16;
    for (;;) {
        ids.groups.resize(static_cast<std::size_t>(count));
        const int wanted = count;
        if (::getgrouplist(entry->name.c_str(), entry->gid, ids.groups.data(), &count) >= 0) {
            ids.groups.resize(static_cast<std::size_t>(count));
            break;
        }
        if (wanted >= 65536)
            return R::failure("the groups of the account " + std::to_string(uid) + " could not be read");
        if (count <= wanted)
            count = wanted * 2;
    }
    // What login(1) gives the account; an empty shell field means /bin/sh.
    const std::string shell = entry->shell.empty() ? "/bin/sh" : entry->shell;
    account.environment = {"HOME=" + entry->home, "USER=" + entry->name, "LOGNAME=" + entry->name,
                           "SHELL=" + shell, "PATH=/usr/local/bin:/usr/bin:/bin"};
    // The session's display and language carry no secret, and a script that
    // drives the screen (xset, xrandr) or writes text needs them.
    for (char **variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text(*variable);
        const std::string_view name = text.substr(0, text.find('='));
        if (name.size() == text.size())
            continue;
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XDG_SESSION_TYPE" || name == "LANG" ||
            name == "TZ" || name.substr(0, 3) == "LC_")
            account.environment.emplace_back(text);
    }
    return std::optional<ScriptAccount>(std::move(account));
}

} // namespace high_level
