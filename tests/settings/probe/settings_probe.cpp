// settings-probe load FILE                 prints the error text (or "-") and the records as file text
// settings-probe write FILE SIZE           writes the defaults with a start script of SIZE bytes
// settings-probe update FILE MEMBER COUNT  adds 1 to MEMBER (KVRSpid or SleepModeTimeoutS) COUNT times
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "settings/SettingsFile.h"

int main(int argc, char **argv)
{
    const std::string command = argc >= 3 ? argv[1] : "";
    if (command == "load") {
        const auto result = LoadSettingsOrDefaults(argv[2]);
        std::cout << "error=" << result.error.value_or("-") << "\n"
                  << SettingsToText(result.settings.room, result.settings.web) << "\n";
        return 0;
    }
    if (command == "write" && argc >= 4) {
        settings::RoomManagerSettings room;
        room.startScript.assign(std::strtoul(argv[3], nullptr, 10), 'x');
        try {
            SerializeSettings(argv[2], room, settings::WebManagerSettings{});
        } catch (const std::exception &error) {
            std::cout << error.what() << "\n";
            return 1;
        }
        std::cout << "ok\n";
        return 0;
    }
    if (command == "update" && argc >= 5) {
        const std::string member = argv[3];
        const long count = std::strtol(argv[4], nullptr, 10);
        for (long i = 0; i < count; ++i) {
            const auto error = UpdateSettings(
                argv[2], [&member](settings::RoomManagerSettings &room, settings::WebManagerSettings &) {
                    if (member == "KVRSpid")
                        ++room.KVRSpid;
                    else
                        ++room.SleepModeTimeoutS;
                });
            if (error) {
                std::cout << *error << "\n";
                return 1;
            }
        }
        std::cout << "ok\n";
        return 0;
    }
    std::cerr << "usage: settings-probe load FILE | write FILE SIZE | update FILE MEMBER COUNT\n";
    return 2;
}
