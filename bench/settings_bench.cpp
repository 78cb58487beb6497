// Load and save times of settings.json (on a file in a temporary folder).
#include <benchmark/benchmark.h>

#include "rig/TestSupport.h"
#include "settings/SettingsFile.h"

namespace {

settings::SettingsPair typicalSettings()
{
    settings::SettingsPair pair;
    pair.room.pin = "123456";
    pair.room.startScript = "/opt/kestrova/scripts/start.sh {PIN}";
    pair.room.stopScript = "/opt/kestrova/scripts/stop.sh";
    pair.room.roomMonitorId = "xid66";
    pair.room.monitorActivitySchedule = {true, true, true, true, true, false, false};
    pair.web.webMgrUrl = "https://127.0.0.1:8443/control";
    return pair;
}

void BM_LoadSettings(benchmark::State &state)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    const auto pair = typicalSettings();
    testsupport::writeFile(path, SettingsToText(pair.room, pair.web));
    for (auto _ : state) {
        auto result = LoadSettingsOrDefaults(path);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_LoadSettings);

void BM_SaveSettings(benchmark::State &state)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    testsupport::writeFile(path, "{}");
    const auto pair = typicalSettings();
    for (auto _ : state)
        SerializeSettings(path, pair.room, pair.web);
}
BENCHMARK(BM_SaveSettings);

void BM_UpdateSettings(benchmark::State &state)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("settings.json");
    const auto pair = typicalSettings();
    testsupport::writeFile(path, SettingsToText(pair.room, pair.web));
    for (auto _ : state) {
        auto error = UpdateSettings(path, [](auto &room, auto &) { ++room.KVRSpid; });
        benchmark::DoNotOptimize(error);
    }
}
BENCHMARK(BM_UpdateSettings);

void BM_SettingsText(benchmark::State &state)
{
    const auto pair = typicalSettings();
    for (auto _ : state) {
        auto text = SettingsToText(pair.room, pair.web);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SettingsText);

} // namespace

BENCHMARK_MAIN();
