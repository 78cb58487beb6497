#include "settings/ZRQSettingsManager.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "foundation/log/Logger.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsFile.h"

namespace fs = std::filesystem;

namespace {

// Creates a missing folder, one level only (the folder above must exist).
bool folderExistsOrCreated(const fs::path &folder)
{
    std::error_code ec;
    if (fs::exists(folder, ec))
        return true;
    const fs::path absolute = fs::absolute(folder, ec);
    if (ec)
        return false;
    fs::create_directory(absolute, ec);
    return !ec && fs::is_directory(absolute, ec);
}

fs::path withoutTrailingSlash(const fs::path &folder)
{
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(text);
}

} // namespace

ZRQSettingsManager::ZRQSettingsManager()
{
    (void)setUpSettingsPath(path);
}

bool ZRQSettingsManager::setUpSettingsPath(std::string &settingsPath)
{
    const fs::path file = GetSettingsFilePath();
    // An empty path means the settings folder could not be created: there is
    // no settings file to work with.
    if (file.empty() || !folderExistsOrCreated(file.parent_path())) {
        LOG_ERROR("Didn't find default working directory and couldn't create working directory");
        return false;
    }
    if (!folderExistsOrCreated(withoutTrailingSlash(GetRoomManagerLogDirectory()))) {
        LOG_CRITICAL("Didn't find default log file and couldn't create log file");
        return false;
    }
    settingsPath = file.generic_u8string();
    return true;
}

settings::SettingsPair ZRQSettingsManager::loadSettings()
{
    settings::SettingsLoadResult result = LoadSettingsOrDefaults(fs::u8path(path));
    if (result.error) {
        LOG_ERROR(*result.error);
        adviseOnce(true);
    }
    return result.settings;
}

bool ZRQSettingsManager::saveSettings(settings::SettingsPair settings)
{
    try {
        SerializeSettings(fs::u8path(path), settings.room, settings.web);
        return true;
    } catch (const std::exception &e) {
        LOG_ERROR(std::string("Serialization failed because: ") + e.what());
        return false;
    }
}

bool ZRQSettingsManager::changeSettings(const std::function<void(settings::SettingsPair &)> &change)
{
    const settings::SettingsChangeResult result = ChangeSettings(fs::u8path(path), change);
    // Under the names of the load and the save that this is one of: the
    // records read as they did when the two ran apart.
    if (result.loadError)
        ::utils::logging_detail::log(::utils::Logger::Error, *result.loadError, __FILE__, __LINE__, "loadSettings");
    if (result.writeError) {
        ::utils::logging_detail::log(::utils::Logger::Error, "Serialization failed because: " + *result.writeError,
                                     __FILE__, __LINE__, "saveSettings");
        adviseOnce(result.loadError.has_value());
        return false;
    }
    return true;
}

void ZRQSettingsManager::adviseOnce(bool onDefaults)
{
    if (advised)
        return;
    const std::optional<std::string> advice = SettingsFileAdvice(fs::u8path(path));
    if (advice && !advised.exchange(true))
        LOG_WARNING(*advice + (onDefaults ? ". The room manager runs on the default settings meanwhile" : ""));
}
