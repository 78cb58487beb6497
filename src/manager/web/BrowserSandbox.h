// Whether the embedded browser can start at all: Qt WebEngine's Chromium
// refuses to run as root with its sandbox on, and says so only on standard
// error ("Running as root without --no-sandbox is not supported") before it
// ends the process. The manager looks first and writes the reason in its log.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The reason the browser will refuse to start, with what to do, or nothing
// when it may start. The sandbox is off when QTWEBENGINE_DISABLE_SANDBOX is
// set at all (disableSandboxSet), or "--no-sandbox" is among the program's
// arguments or the words of QTWEBENGINE_CHROMIUM_FLAGS (chromiumFlags, null
// when unset), as Qt WebEngine reads them.
std::optional<std::string> BrowserStartRefusal(bool root, const std::vector<std::string> &arguments,
                                               bool disableSandboxSet, const char *chromiumFlags);

// The same for this process: its effective user, these arguments and its
// environment.
std::optional<std::string> BrowserStartRefusal(const std::vector<std::string> &arguments);
