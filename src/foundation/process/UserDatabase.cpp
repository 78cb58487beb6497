#include "foundation/process/UserDatabase.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace low_level {

std::optional<UserEntry> LookUpUser(uid_t uid)
{
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    // The hint is only a hint: an entry with long fields needs more. A
    // megabyte is more than any real entry.
    int error;
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || found == nullptr)
        return std::nullopt;
    auto text = [](const char *field) { return std::string(field != nullptr ? field : ""); };
    return UserEntry{entry.pw_uid, entry.pw_gid, text(entry.pw_name), text(entry.pw_dir),
                     text(entry.pw_shell)};
}

} // namespace low_level
