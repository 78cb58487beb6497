// The account an operator's script runs as. The settings file names the
// script, so every account that can change what the file says chooses a
// program that the service runs, and so does every account that can change
// the script's file: the owner of the file, of a folder on its path or of a
// symbolic link it is reached through, and any account that a folder or the
// file lets write (group or others, a folder without the sticky bit). A
// service of root runs a script with no more rights than the accounts that
// control the settings file or the script: as root when only root does, as
// the one other account when exactly one does, and not at all when several do
// or when it cannot be told. A service of any other account can run a script
// only as itself and is not concerned.
//
// Errors: GetFileControl says in its result what could not be told;
// GetScriptAccount returns the reason a script must not run as its error.
#pragma once

#include "foundation/process/ProcessInfo.h"
#include "foundation/process/ZR_PosixAPI.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace high_level {

// Who, besides root, controls a file's content.
struct FileControl {
    // The accounts other than root that own the file, a folder on its path
    // or a symbolic link on the way.
    std::set<uid_t> owners;
    // Set, with the reason, when accounts that cannot be named may change it
    // (the file, or a folder without the sticky bit on its path, writable by
    // group or others) or when the path could not be followed to a file.
    std::optional<std::string> unclear;
};

// Follows the path from "/" (a relative one from the working folder) one
// entry at a time, through descriptors opened without following links (a
// link is judged by its own owner, then its target is followed the same way),
// as far as the file. `what` names the file in the reasons ("the settings
// file").
FileControl GetFileControl(const std::filesystem::path &file, const std::string &what);

// Another account a script runs as: its ids and the environment it is given,
// which is that account's own and nothing of this process's.
struct ScriptAccount {
    low_level::Credentials credentials;
    // HOME, USER, LOGNAME and SHELL of the account's entry in the user
    // database and a standard PATH, as "name=value".
    std::vector<std::string> environment;
};

// The account the script (the program a settings file names) runs as. For a
// process of root: nothing when only root controls the settings file and the
// script (the script runs as this process, in its environment); the user id,
// the group id, the groups and the environment of the user database's entry
// of the one other account that controls either; an error text (the script
// must not run) when several do, when it cannot be told, or when that account
// has no entry. For a process of any other account: nothing.
low_level::Result<std::optional<ScriptAccount>> GetScriptAccount(const std::filesystem::path &settingsFile,
                                                                 const std::filesystem::path &script);

} // namespace high_level
