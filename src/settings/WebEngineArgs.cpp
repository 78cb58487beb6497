#include "settings/WebEngineArgs.h"

#include <cstring>

#include "settings/SettingsFile.h"

namespace commons {

std::string ExtractWebEngineArgs(int argc, char **argv)
{
    static constexpr std::string_view prefix = "--webengine-args=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.substr(0, prefix.size()) == prefix)
            return std::string(argument.substr(prefix.size()));
    }
    return {};
}

bool ApplyWebEngineArgs(std::string_view value)
{
    const std::string text(value);
    return !UpdateSettings(GetSettingsFilePath(),
                           [&text](settings::RoomManagerSettings &, settings::WebManagerSettings &web) {
                               web.argForWebDebug = text;
                           })
                .has_value();
}

} // namespace commons
