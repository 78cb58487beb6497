// settings.json: its location, the writer, the reader, the read-change-write
// operations and the load-with-fallback sequence that every program uses.
//
// The programs never create the file. Readers and writers exclude one another
// with an exclusive flock on it; every change of the file is one read, change
// and write under that one lock, so no writer loses another's keys. Whoever
// may open the file may take that lock and keep it, so nobody waits for it
// longer than 5 seconds: the operation then fails with its error text
// followed by ": the file stayed locked for 5 seconds". A write
// replaces the file as a whole (a new file in the same folder, flushed to disk
// and renamed over the old one), so the file is never seen empty, partial or
// torn. When no new file can be made in the folder (the folder is not
// writable, the file is), or a new one could not be given to the file's
// owner, the file is rewritten in place under the lock instead, and a failed
// write puts the old bytes back. Every file written is its owner's alone
// (mode 0600: it holds the PIN), and a rewrite keeps the file's owner.
//
// The path is followed once per operation: the folder that holds the file is
// kept open and everything after that (open, lock, the check that the locked
// file still stands at its name, the new file, the rename, the backup) works
// relative to it, so a rename or link placed anywhere on the way meanwhile
// never makes a writer touch another file than the one it locked.
//
// Only a regular file is read or written (a FIFO or a device at the path is
// treated as unreadable, without waiting on it). A symbolic link at the path is
// read through (and so is every further link on the way) when root or the
// reader owns it, or when its owner owns the file the links finally lead to
// (all such links of one user); otherwise the file is unreadable, and not even
// opened: whoever may place a link at the name could have us read (and hand
// on: the PIN) a file that only we may read. A link is written through only
// when root or the writer owns it (and every further link on the way), and a
// repair never writes through it. The
// folders of a link's target are entered one at a time, and a link among
// them is followed only when root or the running user owns it: any other
// leaves the file unreadable and unwritable (whoever may rename an entry on
// that path would otherwise choose the file we read and write).
//
// A non-empty file whose content is replaced because it could not be used
// keeps its bytes in a kept copy beside it first: a new file that only the
// old file's owner can read (the writer's own where the writer may not give
// it away), named "<file>.broken", or "<file>.broken.1", ".2" ... up
// to ".99" when that name is taken (a copy the user has not taken back is
// never replaced); when no copy can be made nothing is written. A file that
// held values its keys do not take (a member of the wrong type, a port out of
// range, a monitor id of another desktop session, a key of no setting) is
// read without them, and the first write that leaves them out keeps its bytes
// the same way; where no copy can be made (the folder is closed to the
// writer, as when the station's user owns the file alone) the writer's log
// gets each dropped member whole instead, before the write (never the PIN's
// value). Either way a warning names each value dropped and where the old
// content went.
//
// A file of more than settingsFileSizeLimit bytes (SettingsSchema.h) is no
// settings file: it is not read (nor copied, nor repaired), and every
// operation fails with its error text followed by ": it holds <size> bytes,
// more than the <bound> bytes a settings file may hold; it is left as it is".
//
// Errors: the writer and the reader throw std::runtime_error with their fixed
// texts; UpdateSettings and LoadSettingsOrDefaults return the error text.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "settings/SettingsPair.h"

namespace settings {

// Outcome of LoadSettingsOrDefaults: the records (the defaults where nothing
// could be read) and an error text when something went wrong.
struct SettingsLoadResult {
    SettingsPair settings;
    std::optional<std::string> error;
};

// Outcome of ChangeSettings: the records as written (or as they would have
// been), the load's error text as LoadSettingsOrDefaults gives it, and the
// writer's text when the write failed.
struct SettingsChangeResult {
    SettingsPair settings;
    std::optional<std::string> loadError;
    std::optional<std::string> writeError;
};

} // namespace settings

// "/opt/kestrova/room/var/lib/KestrovaRoomService/settings.json"; creates the
// folder (one level) when it is missing; an empty path when that fails.
std::filesystem::path GetSettingsFilePath();

// Rewrites the existing file with the two records as they are: whatever another
// program wrote since they were read is lost, so programs change the file with
// UpdateSettings or ChangeSettings. Throws std::runtime_error
// "Could not write to file settings atomically, file=" + path on failure; the
// previous content is then intact.
void SerializeSettings(const std::filesystem::path &file, const settings::RoomManagerSettings &room,
                       const settings::WebManagerSettings &web);

// Overwrites the fields for which the file holds an acceptable member; leaves
// the others as passed. Throws std::runtime_error "Could not read settings from
// file atomically by path=" + path (missing, unreadable or empty file) or
// "Could not parse JSON from settings file because" before touching any field.
void DeserializeSettings(const std::filesystem::path &file, settings::RoomManagerSettings &room,
                         settings::WebManagerSettings &web);

// The text of the file that SerializeSettings writes for the two records.
std::string SettingsToText(const settings::RoomManagerSettings &room,
                           const settings::WebManagerSettings &web);

// Reads the file, applies the change and writes it back, holding the lock from
// the read to the end of the write. No value on success; otherwise the error
// text ("De-serialization failed because: ... (Use default settings!)" after
// the records as they then stood, the defaults after a failed read, were
// written, or "De-serialization and Serialization failed because: ..." when
// that write failed too). A broken file's bytes are kept in a copy (see
// above) before it is repaired.
std::optional<std::string> UpdateSettings(
    const std::filesystem::path &file,
    std::function<void(settings::RoomManagerSettings &, settings::WebManagerSettings &)> change);

// Reads the file, applies the change and writes the records, holding the lock
// from the read to the end of the write: a save that keeps every key that
// another program wrote meanwhile. When the file cannot be read or parsed the
// change is applied to the defaults (a broken file's bytes are first kept in
// a copy; a broken file behind a link is not written), as a load and
// then a save would do. A failed write is not tried again.
settings::SettingsChangeResult ChangeSettings(const std::filesystem::path &file,
                                              const std::function<void(settings::SettingsPair &)> &change);

// Why the file cannot be written through its path because of another user's
// symbolic link: a link on the path, or among the folders of a link's target,
// that neither root nor the running user owns (see above); none when there is
// no such link. For the reason in an error text: the operations above give
// only their fixed texts.
std::optional<std::string> ForeignLinkOnSettingsPath(const std::filesystem::path &file);

// What a user who meets a settings file that cannot be written at all should
// know (the operations above give only their fixed texts): that the file is
// missing, is a directory, or that its folder is missing, and what makes it
// (the install step); that this account may not read or write it (its owner
// and mode, and the chown that mends it); that it is larger than a settings
// file may be; or that its content cannot be used (the fault and where) and
// why it was not repaired. None when the file is
// none of these. An empty path (GetSettingsFilePath could not make the folder)
// stands for the usual one.
std::optional<std::string> SettingsFileAdvice(const std::filesystem::path &file);

// A repair that keeps a broken file's bytes in a copy, and a write that drops
// values, record it in the program's log (warnings naming each value dropped
// and the kept copy). With an echo set, the
// same line also goes there: the room service's command line passes standard
// error, so that whoever ran "install" learns where the old content went.
// None by default; set it before any thread reads or writes the file.
void SetSettingsRepairEcho(std::ostream *echo);

// Defaults, then the file on top. When the file cannot be read or parsed the
// defaults are written to it (a broken file's bytes are first kept in a
// copy) and the error text says so; a missing file stays missing.
settings::SettingsLoadResult LoadSettingsOrDefaults(const std::filesystem::path &file);
// The same; a repair writes the defaults with repairChange applied (a running
// service keeps its id and port recorded through a repair).
settings::SettingsLoadResult LoadSettingsOrDefaults(
    const std::filesystem::path &file,
    const std::function<void(settings::RoomManagerSettings &, settings::WebManagerSettings &)> &repairChange);
