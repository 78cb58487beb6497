// The monitor-id rule: which stored monitor ids fit the current desktop session.
#pragma once

#include <string>

// True when the id has the form of the current session's monitor ids: in a
// Wayland session it must equal its own lower-case form (the empty id passes);
// in any other session it must begin with "xid". The session kind is read once
// per process. Opens no display connection; any thread.
bool isMonitorIdOfCurrentSession(std::string id);

// The rule with which the settings reader accepts a stored monitor id.
bool isValidMonitorId(std::string id);
