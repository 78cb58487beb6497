// The account an operator's script runs as. The settings file names the
// scripts, so every account that can change what the file says chooses a
// program that the service runs: the owner of the file, of a folder on its
// path or of a symbolic link it is reached through, and any account that a
// folder or the file lets write (group or others, a folder without the
// sticky bit). A service of root runs a script with no more rights than
// those accounts: as root when only root controls the file, as the one other
// account when exactly one does, and not at all when several do or when it
// cannot be told. A service of any other account can run a script only as
// itself and is not concerned.
//
// Errors: GetSettingsFileControl says in its result what could not be told;
// GetScriptCredentials returns the reason a script must not run as its error.
#pragma once

#include "foundation/process/ProcessInfo.h"
#include "foundation/process/ZR_PosixAPI.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

namespace high_level {

// Who, besides root, controls what the settings file says.
struct SettingsFileControl {
    // The accounts other than root that own the file, a folder on its path
    // or a symbolic link on the way.
    std::set<uid_t> owners;
    // Set, with the reason, when accounts that cannot be named may change it
    // (the file, or a folder without the sticky bit on its path, writable by
    // group or others) or when the path could not be followed to a file.
    std::optional<std::string> unclear;
};

// Follows the path from "/" one entry at a time, through descriptors opened
// without following links (a link is judged by its own owner, then its
// target is followed the same way), as far as the file.
SettingsFileControl GetSettingsFileControl(const std::filesystem::path &file);

// The account a script named by the settings file runs as. For a process of
// root: nothing when only root controls the file (the script runs as this
// process); the user id, the group id and the groups of the user database's
// entry of the one other account that controls it; an error text (the script
// must not run) when several do, when it cannot be told, or when that account
// has no entry. For a process of any other account: nothing.
low_level::Result<std::optional<low_level::Credentials>> GetScriptCredentials(
    const std::filesystem::path &settingsFile);

} // namespace high_level
