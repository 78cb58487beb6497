// The account an operator's script runs as. The settings file names the
// script's line, so every account that can change what the file says chooses
// a program that the service runs, and so does every account that can change
// a file the line runs: the script's own, any other file a word of the line
// names (the script a shell is given: "/bin/sh /home/op/start.sh") and the
// program the "#!" line of such a file names (its interpreter, and the one
// argument that line may give it). Such a file is controlled by the owner of
// the file, of a folder on its path or of a symbolic link it is reached
// through, and by any account that a folder or the file lets write (group or
// others, a folder without the sticky bit). A name that does not exist counts
// for nothing where only root could put a file there (the program then fails
// to start, as a missing one does) and cannot be told where another account
// could. A service of root runs a script with no more rights than the
// accounts that control the settings file or the files of the line: as root
// when only root does, as the one other account when exactly one does, and
// not at all when several do or when it cannot be told. A service of any other account can run a script only as
// itself and is not concerned.
//
// Errors: GetFileControl and GetLineControl say in their result what could
// not be told; GetScriptAccount returns the reason a script must not run as
// its error.
#pragma once

#include "foundation/process/ProcessInfo.h"
#include "foundation/process/ZR_PosixAPI.h"
#include "foundation/text/Span.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace high_level {

// What a path may lead to besides a regular file.
enum class MayName {
    // Nothing else (the settings file).
    fileOnly,
    // Also no file at all, where only root could put one (a program, which
    // then fails to start).
    fileOrNothing,
    // Also no file as above, a folder, a device or any other kind of file (a
    // word of a script's line, which may be no path at all).
    anything,
};

// Who, besides root, controls a file's content.
struct FileControl {
    // The accounts other than root that own the file, a folder on its path
    // or a symbolic link on the way.
    std::set<uid_t> owners;
    // Set, with the reason, when accounts that cannot be named may change it
    // (the file, or a folder without the sticky bit on its path, writable by
    // group or others), when a file could be put where the path leads to none
    // by anyone but root, when the path leads to what `may` excludes or when
    // it could not be followed.
    std::optional<std::string> unclear;
    // Of a regular file that starts with "#!" (never of the settings file):
    // the program that line names, then the argument it gives it if any, as
    // the kernel reads them.
    std::vector<std::string> interpreterLine;
};

// Follows the path from "/" (a relative one from the working folder) one
// entry at a time, through descriptors opened without following links (a
// link is judged by its own owner, then its target is followed the same way),
// as far as the file. `what` names the file in the reasons ("the settings
// file").
FileControl GetFileControl(const std::filesystem::path &file, const std::string &what,
                           MayName may = MayName::fileOnly);

// The accounts that control a script's line: the union over the program, each
// of its arguments (a word that names no file in a place only root can write
// counts for nothing) and, for every regular file among them, the program
// and the argument of its "#!" line, followed in turn. The reasons name the
// words by their place, never by their text (a word may hold the PIN).
FileControl GetLineControl(const std::filesystem::path &program, zr::span<const std::string> args);

// Another account a script runs as: its ids and the environment it is given,
// which is that account's own and, of this process's, only what carries no
// secret.
struct ScriptAccount {
    low_level::Credentials credentials;
    // HOME, USER, LOGNAME and SHELL of the account's entry in the user
    // database, a standard PATH and, of this process's environment, the
    // variables of the session's display and language (DISPLAY,
    // WAYLAND_DISPLAY, XDG_SESSION_TYPE, LANG, LC_*, TZ), as "name=value".
    std::vector<std::string> environment;
};

// The account a script's line (the program and the arguments a settings file
// names) runs as. For a process of root: nothing when only root controls the
// settings file and the line (the script runs as this process, in its
// environment); the user id, the group id, the groups and the environment of
// the user database's entry of the one other account that controls any of
// them; an error text (the script must not run) when several do, when it
// cannot be told, or when that account has no entry. For a process of any
// other account: nothing.
low_level::Result<std::optional<ScriptAccount>> GetScriptAccount(const std::filesystem::path &settingsFile,
                                                                 const std::filesystem::path &script,
                                                                 zr::span<const std::string> args);

} // namespace high_level
