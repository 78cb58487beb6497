// ZRQSettingsManager: the room manager's access to settings.json. It prepares
// the settings folder and the manager's log folder, remembers the settings
// file path, and turns every failure of the settings reader and writer into a
// log record (and, the first time, into what to do about it): a load always
// yields a usable pair of records.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "settings/SettingsPair.h"

class ZRQSettingsManager {
public:
    // Sets the path up at once; a failure leaves it empty (and is logged).
    ZRQSettingsManager();

    // Makes sure the settings folder and the manager's log folder exist (each
    // created one level deep when missing) and stores the settings file path,
    // with forward slashes, into `path`. False, with a log record, when a
    // folder cannot be had; `path` is then left as it was.
    bool setUpSettingsPath(std::string &path);

    // The settings as stored, or the defaults where they cannot be read.
    settings::SettingsPair loadSettings();
    // Rewrites settings.json with both records; false (and a log record) when
    // that failed. What another program wrote since the records were loaded
    // is lost: changes go through changeSettings.
    bool saveSettings(settings::SettingsPair settings);
    // Loads the settings, lets `change` alter them and saves them, under the
    // settings file's lock throughout, so that keys which another program
    // writes meanwhile (the service's process id and port) survive. `change`
    // runs with the lock held: it must not touch the settings file. The load
    // and the save log as loadSettings and saveSettings do; false when the
    // save failed.
    bool changeSettings(const std::function<void(settings::SettingsPair &)> &change);

    // The settings file path; empty until set up successfully.
    std::string &settingsPath() { return path; }
    const std::string &settingsPath() const { return path; }

private:
    // After a failed load or save: once in the manager's life, what is wrong
    // with the file and what to do, when the settings file's advice knows it
    // (each load and save meets the same fault again, and logs only its
    // fixed text); with onDefaults, that the manager runs on the defaults.
    void adviseOnce(bool onDefaults);

    std::string path;
    std::atomic<bool> advised{false};
};
