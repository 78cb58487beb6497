// low_level::LookUpUser: an account's entry in the user database (passwd, as
// the system's name service has it), copied out of the C library's buffer.
//
// Errors: none are told apart; an account without an entry and a database
// that cannot be read both give no value.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace low_level {

struct UserEntry {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
    // As the entry has it: empty when its field is.
    std::string shell;
};

std::optional<UserEntry> LookUpUser(uid_t uid);

} // namespace low_level
