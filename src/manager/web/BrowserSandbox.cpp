#include "manager/web/BrowserSandbox.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace {

const char *const noSandbox = "--no-sandbox";

} // namespace

std::optional<std::string> BrowserStartRefusal(bool root, const std::vector<std::string> &arguments,
                                               bool disableSandboxSet, const char *chromiumFlags)
{
    if (!root || disableSandboxSet)
        return std::nullopt;
    if (std::find(arguments.begin(), arguments.end(), noSandbox) != arguments.end())
        return std::nullopt;
    if (chromiumFlags) {
        std::istringstream words(chromiumFlags);
        for (std::string word; words >> word;) {
            if (word == noSandbox)
                return std::nullopt;
        }
    }
    return std::string("The embedded browser cannot start: it refuses to run as root with its sandbox on "
                       "(\"Running as root without --no-sandbox is not supported\"), so the web manager's page "
                       "cannot be shown. Run the station as the user of the desktop session that shows it, or "
                       "switch the browser's sandbox off for a station run as root: QTWEBENGINE_DISABLE_SANDBOX=1 "
                       "in the environment of \"kestrova-room-service install\", or "
                       "\"kestrova-room-service install --webengine-args=--no-sandbox\"");
}

std::optional<std::string> BrowserStartRefusal(const std::vector<std::string> &arguments)
{
    return BrowserStartRefusal(::geteuid() == 0, arguments, std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr,
                               std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"));
}
