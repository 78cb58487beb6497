// settings-probe load FILE                 prints the error text (or "-") and the records as file text
// settings-probe write FILE SIZE           writes the defaults with a start script of SIZE bytes
// settings-probe update FILE MEMBER COUNT  adds 1 to MEMBER (KVRSpid or SleepModeTimeoutS) COUNT times;
//                                          MEMBER "service": to KVRSpid and kvrsPort in turn
// settings-probe save FILE COUNT           COUNT saves as the manager makes them: adds 1 to
//                                          SleepModeTimeoutS and sets webMgrUrl to http://10.0.0.1/<n>
// settings-probe keep FILE                 an update that changes nothing; prints its error text or "ok"
// settings-probe fail FILE                 an update whose change sets KVRSpid to 7 and then fails (the
//                                          records are written as they stand); prints its error text
// With KESTROVA_PROBE_LOG=FOLDER the program's log is a file in FOLDER.
#include <cstdlib>
#include <cstring>
#include <ios>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>

#include "foundation/log/Logger.h"
#include "settings/SettingsFile.h"

int main(int argc, char **argv)
{
    if (const char *folder = std::getenv("KESTROVA_PROBE_LOG")) {
        utils::Logger &logger = utils::Logger::instance();
        std::lock_guard<std::mutex> guard(logger.lock());
        logger.open(folder, std::ios::out);
    }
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
                argv[2], [&member, i](settings::RoomManagerSettings &room, settings::WebManagerSettings &) {
                    if (member == "KVRSpid")
                        ++room.KVRSpid;
                    else if (member == "service" && i % 2 == 0) // the service's own keys, in turn
                        ++room.KVRSpid;
                    else if (member == "service")
                        ++room.kvrsPort;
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
    if (command == "save" && argc >= 4) {
        const long count = std::strtol(argv[3], nullptr, 10);
        for (long i = 0; i < count; ++i) {
            const auto result = ChangeSettings(argv[2], [i](settings::SettingsPair &pair) {
                ++pair.room.SleepModeTimeoutS;
                pair.web.webMgrUrl = "http://10.0.0.1/" + std::to_string(i + 1);
            });
            if (result.loadError || result.writeError) {
                std::cout << result.loadError.value_or("-") << " " << result.writeError.value_or("-") << "\n";
                return 1;
            }
        }
        std::cout << "ok\n";
        return 0;
    }
    if (command == "keep") {
        const auto error = UpdateSettings(argv[2], [](settings::RoomManagerSettings &, settings::WebManagerSettings &) {});
        std::cout << error.value_or("ok") << "\n";
        return error ? 1 : 0;
    }
    if (command == "fail") {
        const auto error =
            UpdateSettings(argv[2], [](settings::RoomManagerSettings &room, settings::WebManagerSettings &) {
                room.KVRSpid = 7;
                throw std::runtime_error("the change failed");
            });
        std::cout << error.value_or("ok") << "\n";
        return 0;
    }
    std::cerr << "usage: settings-probe load FILE | write FILE SIZE | update FILE MEMBER COUNT | save FILE COUNT | "
                 "keep FILE | fail FILE\n";
    return 2;
}
