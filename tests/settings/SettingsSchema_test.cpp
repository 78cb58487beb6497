// The settings schema drives the records, the writer, the reader and the key
// table: these cases hold each row to all of them, so a new row is covered
// as soon as it is added.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "rig/TestSupport.h"
#include "settings/JsonParam.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsSchema.h"

namespace {

using settings::RoomManagerSettings;
using settings::WebManagerSettings;
namespace schema = settings::schema;

struct Row {
    bool legacy;
    std::string key;
    int position;
    bool necessary;
};

#define ROW(record, kind, key, field, def, necessary, position) \
    Row{std::string(#record) == "legacy", key, position, necessary},
const std::vector<Row> rows = {KESTROVA_SETTINGS_SCHEMA(ROW)};
#undef ROW

// A value other than the default of each kind (monitor ids are left out: only
// the ids of the running session are taken).
std::int32_t changed(schema::Int32, std::int32_t value) { return value + 7; }
std::uint16_t changed(schema::Port, std::uint16_t value) { return static_cast<std::uint16_t>(value + 1); }
bool changed(schema::Bool, bool value) { return !value; }
std::string changed(schema::String, const std::string &value) { return value + "x\"\xc3\xa4"; }
std::string changed(schema::MonitorId, const std::string &value) { return value; }
std::vector<bool> changed(schema::Schedule, std::vector<bool> value)
{
    value.front() = !value.front();
    value.back() = !value.back();
    return value;
}

} // namespace

TEST(SettingsSchema, KeysAreUniqueAndPositionsNumberTheKeyTable)
{
    std::set<std::string> keys;
    std::vector<int> positions;
    for (const Row &row : rows) {
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        positions.push_back(row.position);
    }
    std::sort(positions.begin(), positions.end());
    for (std::size_t i = 0; i < positions.size(); ++i)
        EXPECT_EQ(positions[i], static_cast<int>(i) + 1);
    EXPECT_EQ(settingsSchemaRows, static_cast<int>(rows.size()));

    ASSERT_EQ(settingsParameters.size(), rows.size());
    for (const Row &row : rows) {
        auto it = settingsParameters.begin();
        std::advance(it, row.position - 1);
        EXPECT_EQ(it->name, row.key);
        EXPECT_EQ(it->necessary, row.necessary) << row.key;
    }
}

// The writer writes every key of the schema but the legacy ones, in the
// table's order, and nothing else.
TEST(SettingsSchema, WriterWritesEveryCurrentKeyInOrder)
{
    rapidjson::Document document;
    const std::string text = SettingsToText(RoomManagerSettings{}, WebManagerSettings{});
    document.Parse(text.c_str());
    ASSERT_TRUE(document.IsObject()) << text;
    std::vector<std::string> written;
    for (const auto &member : document.GetObject())
        written.emplace_back(member.name.GetString(), member.name.GetStringLength());
    std::vector<std::string> expected;
    for (const Row &row : rows)
        if (!row.legacy)
            expected.push_back(row.key);
    EXPECT_EQ(written, expected);
}

// Every field, changed from its default, is written and read back: reader and
// writer agree on each row's key and field.
TEST(SettingsSchema, EveryFieldSurvivesWriteAndRead)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("settings.json");
#define ROUND_TRIP_room(kind, key, field)                                                       \
    {                                                                                           \
        RoomManagerSettings room;                                                               \
        room.field = changed(schema::kind{}, room.field);                                       \
        testsupport::writeFile(file, SettingsToText(room, WebManagerSettings{}));              \
        const auto loaded = LoadSettingsOrDefaults(file);                                       \
        EXPECT_FALSE(loaded.error.has_value()) << key;                                          \
        EXPECT_TRUE(loaded.settings.room.field == room.field) << key;                           \
    }
#define ROUND_TRIP_web(kind, key, field)                                                        \
    {                                                                                           \
        WebManagerSettings web;                                                                 \
        web.field = changed(schema::kind{}, web.field);                                         \
        testsupport::writeFile(file, SettingsToText(RoomManagerSettings{}, web));              \
        const auto loaded = LoadSettingsOrDefaults(file);                                       \
        EXPECT_FALSE(loaded.error.has_value()) << key;                                          \
        EXPECT_TRUE(loaded.settings.web.field == web.field) << key;                             \
    }
#define ROUND_TRIP_legacy(kind, key, field)
#define ROUND_TRIP(record, kind, key, field, def, necessary, position) ROUND_TRIP_##record(kind, key, field)
    KESTROVA_SETTINGS_SCHEMA(ROUND_TRIP)
#undef ROUND_TRIP
#undef ROUND_TRIP_room
#undef ROUND_TRIP_web
#undef ROUND_TRIP_legacy
}

// The legacy key is read (minutes into seconds) but never written.
TEST(SettingsSchema, LegacyKeyIsReadOnly)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("settings.json");
    testsupport::writeFile(file, "{\"SleepModeTimeout\": 4}");
    const auto loaded = LoadSettingsOrDefaults(file);
    EXPECT_EQ(loaded.settings.room.SleepModeTimeoutS, 240);
    EXPECT_EQ(SettingsToText(loaded.settings.room, loaded.settings.web).find("\"SleepModeTimeout\""),
              std::string::npos);
}
