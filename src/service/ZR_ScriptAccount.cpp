#include "service/ZR_ScriptAccount.h"

#include "foundation/files/Descriptor.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

} // namespace

FileControl GetFileControl(const fs::path &file, const std::string &what)
{
    FileControl control;
    auto unclear = [&control](std::string reason) {
        control.unclear = std::move(reason);
        return control;
    };

    std::error_code ec;
    const fs::path absolute = file.is_absolute() ? file : fs::absolute(file, ec);
    if (ec)
        return unclear(unfollowable(what, ec.value()));

    // The folder the next entry is looked up in, and whether it was judged.
    Descriptor folder = openPath(AT_FDCWD, "/");
    bool judged = false;
    std::deque<std::string> pending;
    addPieces(pending, absolute);
    int links = 0;
    for (;;) {
        struct stat st {};
        if (!folder.valid() || ::fstat(folder.get(), &st) != 0)
            return unclear(unfollowable(what, errno));
        if (!judged) {
            if (st.st_uid != 0)
                control.owners.insert(st.st_uid);
            // In a sticky folder only an entry's owner (counted as it is met)
            // and the folder's may replace the entry.
            if (writableByOthers(st) && (st.st_mode & S_ISVTX) == 0)
                return unclear("a folder on the path of " + what +
                               " may be written by a group or by everyone");
            judged = true;
        }
        if (pending.empty())
            return unclear("the path of " + what + " leads to a folder");
        const std::string name = pending.front();
        pending.pop_front();
        if (name.empty() || name == ".")
            continue;

        Descriptor entry = openPath(folder.get(), name.c_str());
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
        if (!pending.empty() || !S_ISREG(st.st_mode))
            return unclear("the path of " + what + " does not lead to a regular file");
        if (writableByOthers(st))
            return unclear(what + " may be written by a group or by everyone");
        return control;
    }
}

low_level::Result<std::optional<ScriptAccount>> GetScriptAccount(const fs::path &settingsFile,
                                                                 const fs::path &script)
{
    using R = low_level::Result<std::optional<ScriptAccount>>;
    if (::geteuid() != 0)
        return std::optional<ScriptAccount>();
    // Whoever may change the settings file names the program; whoever may
    // change the script's file chooses what it does.
    const FileControl settingsControl = GetFileControl(settingsFile, "the settings file");
    if (settingsControl.unclear)
        return R::failure(*settingsControl.unclear);
    const FileControl scriptControl = GetFileControl(script, "the script");
    if (scriptControl.unclear)
        return R::failure(*scriptControl.unclear);
    std::set<uid_t> owners = settingsControl.owners;
    owners.insert(scriptControl.owners.begin(), scriptControl.owners.end());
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
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr)
        return R::failure("the account " + std::to_string(uid) + ", which controls the settings file " +
                          settingsFile.string() + " or the script " + script.string() +
                          ", has no entry in the user database");

    ScriptAccount account;
    low_level::Credentials &ids = account.credentials;
    ids.uid = uid;
    ids.gid = entry.pw_gid;
    int count = 16;
    for (;;) {
        ids.groups.resize(static_cast<std::size_t>(count));
        const int wanted = count;
        if (::getgrouplist(entry.pw_name, entry.pw_gid, ids.groups.data(), &count) >= 0) {
            ids.groups.resize(static_cast<std::size_t>(count));
            break;
        }
        if (wanted >= 65536)
            return R::failure("the groups of the account " + std::to_string(uid) + " could not be read");
        if (count <= wanted)
            count = wanted * 2;
    }
    // What login(1) gives the account; an empty shell field means /bin/sh.
    const std::string shell =
        entry.pw_shell != nullptr && *entry.pw_shell != '\0' ? entry.pw_shell : "/bin/sh";
    account.environment = {std::string("HOME=") + (entry.pw_dir != nullptr ? entry.pw_dir : ""),
                           std::string("USER=") + entry.pw_name,
                           std::string("LOGNAME=") + entry.pw_name,
                           "SHELL=" + shell,
                           "PATH=/usr/local/bin:/usr/bin:/bin"};
    return std::optional<ScriptAccount>(std::move(account));
}

} // namespace high_level
