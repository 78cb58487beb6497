// For the communicator's room address cases: settings.json naming a stand-in
// daemon as the service, and a recorder of the room addresses the
// communicator passes on. Header-only.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "manager/core/ZR_IpcCommunicator.h"
#include "rig/TestSupport.h"
#include "settings/SettingsFile.h"

namespace roomurltest {

inline const std::string settingsFolder = "/opt/kestrova/room/var/lib/KestrovaRoomService";
inline constexpr std::uint16_t managerPort = 12348;

// settings.json with the defaults, naming the stand-in daemon as the service.
inline void writeSettings(pid_t daemon)
{
    std::filesystem::create_directories(settingsFolder);
    settings::RoomManagerSettings room = settings::MakeDefaultRoomManagerSettings();
    room.KVRSpid = daemon;
    testsupport::writeFile(settingsFolder + "/settings.json",
                           SettingsToText(room, settings::MakeDefaultWebManagerSettings()));
}

// The room addresses the communicator passed on.
class UrlRecorder {
public:
    explicit UrlRecorder(room_manager::ZR_IpcCommunicator &c)
    {
        c.roomUrlChangedSignal.connect([this](const std::string &url) {
            std::lock_guard<std::mutex> g(mutex);
            urls.push_back(url);
            changed.notify_all();
        });
    }
    bool waitFor(const std::string &url, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return std::find(urls.begin(), urls.end(), url) != urls.end(); });
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> g(mutex);
        return urls;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> urls;
};

} // namespace roomurltest
