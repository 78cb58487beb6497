// The step between the daemon's start-up and the service object's run loop.
#pragma once

#include "foundation/process/Process.h"
#include "settings/SettingsPair.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace high_level {

// A failed start-up whose text is the fixed one, with a line that tells the
// user what is wrong and what to do about it.
class StartRefusal : public std::runtime_error {
public:
    StartRefusal(const std::string &what, std::string advice) : std::runtime_error(what), text(std::move(advice)) {}
    const std::string &advice() const { return text; }

private:
    std::string text;
};

// Stores this process's id as KVRSpid, stops every room manager that already
// runs (and the room application, SleepMode and wait indicator left over from
// this folder) but the processes that started this run (see
// RememberInvokingProcess), builds the service object and runs it to its end. The main processes
// come in the order room application, room manager, SleepMode. Throws
// std::runtime_error when the id cannot be stored (a StartRefusal when the file
// or its folder is missing or the file is a directory) or the process search fails;
// lets the service constructor's exceptions pass, and the run loop's except
// high_level::v2::BadKestrovaRoomService, which ends here. Whichever way the
// run loop is left, the service is told to stop, so that no program it started
// keeps running unsupervised; at the very end every child of the process that
// is still there is stopped.
void ServiceStartEntryPoint(std::filesystem::path &&settingsPath, std::vector<utils::sys::Process> &&processes,
                            utils::sys::Process &&waitIndicator);

// Notes this process as the one that runs "install", right before it starts
// the daemon: the daemon's stop of the room managers that already run spares
// it and its ancestors (a room manager whose command line ran "install" waits
// for it and leaves by itself; stopped, it would end with a signal).
void RememberInvokingProcess();

// Stops the service object that ServiceStartEntryPoint runs, directly (what a
// stop signal of the daemon does). Nothing happens when no object runs; a stop
// signal that came before it existed is carried out once it does.
void StopRunningService();

// LoadSettingsOrDefaults on the path, with a Warning record when it reports an
// error; the defaults where nothing could be read.
settings::SettingsPair LoadServiceSettings(const std::filesystem::path &settingsPath);

} // namespace high_level
