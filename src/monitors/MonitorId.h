// The monitor-id rule: which stored monitor ids fit the current desktop session.
#pragma once

#include <string>

// The lower-case form of a monitor id: character by character with the
// ctype facet of the global locale. Wayland monitor ids are made with it, and
// a Wayland id is valid only when it equals this form.
std::string toLowerMonitorId(std::string id);

// True when the id has the form of the current session's monitor ids: in a
// Wayland session it must equal its own lower-case form (the empty id passes);
// in any other session it must begin with "xid". The session kind is read once
// per process. Opens no display connection; any thread.
bool isMonitorIdOfCurrentSession(std::string id);

// The rule with which the settings reader accepts a stored monitor id.
bool isValidMonitorId(std::string id);
