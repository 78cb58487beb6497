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

std::string unfollowable(int error)
{
    return std::string("the path of the settings file could not be followed: ") + std::strerror(error);
}

} // namespace

SettingsFileControl GetSettingsFileControl(const fs::path &file)
{
    SettingsFileControl control;
    auto unclear = [&control](std::string reason) {
        control.unclear = std::move(reason);
        return control;
    };

    std::error_code ec;
    const fs::path absolute = file.is_absolute() ? file : fs::absolute(file, ec);
    if (ec)
        return unclear(unfollowable(ec.value()));

    // The folder the next entry is looked up in, and whether it was judged.
    Descriptor folder = openPath(AT_FDCWD, "/");
    bool judged = false;
    std::deque<std::string> pending;
    addPieces(pending, absolute);
    int links = 0;
    for (;;) {
        struct stat st {};
        if (!folder.valid() || ::fstat(folder.get(), &st) != 0)
            return unclear(unfollowable(errno));
        if (!judged) {
            if (st.st_uid != 0)
                control.owners.insert(st.st_uid);
            // In a sticky folder only an entry's owner (counted as it is met)
            // and the folder's may replace the entry.
            if (writableByOthers(st) && (st.st_mode & S_ISVTX) == 0)
                return unclear("a folder on the path of the settings file may be written by a group or by everyone");
            judged = true;
        }
        if (pending.empty())
            return unclear("the path of the settings file leads to a folder");
        const std::string name = pending.front();
        pending.pop_front();
        if (name.empty() || name == ".")
            continue;

        Descriptor entry = openPath(folder.get(), name.c_str());
        if (!entry.valid() || ::fstat(entry.get(), &st) != 0)
            return unclear(unfollowable(errno));
        if (st.st_uid != 0)
            control.owners.insert(st.st_uid);

        if (S_ISLNK(st.st_mode)) {
            if (++links > maxLinks)
                return unclear("the path of the settings file leads through too many links");
            const std::optional<std::string> target = io::ReadLinkAt(entry.get());
            if (!target)
                return unclear(unfollowable(errno));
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
            return unclear("the path of the settings file does not lead to a regular file");
        if (writableByOthers(st))
            return unclear("the settings file may be written by a group or by everyone");
        return control;
    }
}

low_level::Result<std::optional<low_level::Credentials>> GetScriptCredentials(const fs::path &settingsFile)
{
    using R = low_level::Result<std::optional<low_level::Credentials>>;
    if (::geteuid() != 0)
        return std::optional<low_level::Credentials>();
    const SettingsFileControl control = GetSettingsFileControl(settingsFile);
    if (control.unclear)
        return R::failure(*control.unclear);
    if (control.owners.empty())
        return std::optional<low_level::Credentials>();
    if (control.owners.size() > 1) {
        std::string list;
        for (uid_t owner : control.owners)
            list += (list.empty() ? "" : ", ") + std::to_string(owner);
        return R::failure("more than one account (" + list + ") controls the settings file " + settingsFile.string());
    }

    const uid_t uid = *control.owners.begin();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr)
        return R::failure("the account " + std::to_string(uid) + ", which controls the settings file " +
                          settingsFile.string() + ", has no entry in the user database");

    low_level::Credentials account;
    account.uid = uid;
    account.gid = entry.pw_gid;
    int count = 16;
    for (;;) {
        account.groups.resize(static_cast<std::size_t>(count));
        const int wanted = count;
        if (::getgrouplist(entry.pw_name, entry.pw_gid, account.groups.data(), &count) >= 0) {
            account.groups.resize(static_cast<std::size_t>(count));
            break;
        }
        if (wanted >= 65536)
            return R::failure("the groups of the account " + std::to_string(uid) + " could not be read");
        if (count <= wanted)
            count = wanted * 2;
    }
    return std::optional<low_level::Credentials>(std::move(account));
}

} // namespace high_level
