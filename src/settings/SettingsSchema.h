// The settings schema: every key of settings.json in one table, in the order
// the writer writes them. Each row gives the record that holds the value, how
// the value is read, written and type-checked (its kind), the field, its
// default, whether the key table requires the key and its place in that table.
//
// Everything about a key comes from its row: the fields and defaults of
// RoomManagerSettings and WebManagerSettings, the reader's and the writer's
// rows (SettingsFile.cpp), the key table settingsParameters (JsonParam.cpp)
// and the installed default file default-settings.json (which the tests hold
// against the writer's text of the defaults). Adding a setting is one row here
// plus its test.
//
// KESTROVA_SETTINGS_SCHEMA(X) calls X(record, kind,          "field",                     field,                     default, necessary,
// position) once per row:
//   record    room: RoomManagerSettings, web: WebManagerSettings,
//             legacy: an older key that is read into the room record's field
//             and never written (it declares no field of its own)
//   kind      one of the kinds below
//   key       matched byte for byte
//   field     the field of the record (for legacy rows: the field it sets)
//   necessary whether settingsParameters requires the key
//   position  the key's place in settingsParameters (1-based; that list keeps
//             an order of its own)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace settings::schema {

// Kinds of values: the field's type; how they are read, written and checked is
// given per kind by the reader, the writer and the key table.
struct Int32 {                // a signed 32-bit integer
    using Type = std::int32_t;
};
struct Port {                 // an unsigned integer up to 65535, written unsigned
    using Type = std::uint16_t;
};
struct Bool {
    using Type = bool;
};
struct String {
    using Type = std::string;
};
struct MonitorId {            // a string taken only when it is a valid monitor id
    using Type = std::string;
};
struct Schedule {             // {"MON": bool, ... "SUN": bool}, Monday .. Sunday
    using Type = std::vector<bool>;
};
struct LegacyMinutes {        // an Int32 of minutes, stored as seconds
    using Type = std::int32_t;
};

} // namespace settings::schema

// clang-format off
#define KESTROVA_SETTINGS_SCHEMA(X)                                                                                                                              \
    X(room,   Int32,         "KVRSpid",                   KVRSpid,                   -1,                 true,  1) /* process id of the running room service */  \
    X(room,   MonitorId,     "roomMonitorId",             roomMonitorId,             "",                 true,  2)                                               \
    X(legacy, LegacyMinutes, "SleepModeTimeout",          SleepModeTimeoutS,         0,                  false, 3) /* older key, minutes */                      \
    X(room,   Int32,         "SleepModeTimeoutS",         SleepModeTimeoutS,         300,                false, 4) /* seconds */                                 \
    X(room,   Port,          "kvrsPort",                  kvrsPort,                  12345,              true,  5) /* the room service's loopback port */        \
    X(room,   Port,          "roomMngPort",               roomMngPort,               12348,              true,  6) /* the room manager's loopback port */        \
    X(room,   Port,          "roomPort",                  roomPort,                  12346,              true,  7) /* the room application's port */             \
    X(room,   Port,          "scrSaverPort",              scrSaverPort,              12347,              true,  8) /* the screen saver's port */                 \
    X(room,   Bool,          "isRoomMonitorDefault",      isRoomMonitorDefault,      true,               true,  9)                                               \
    X(room,   String,        "pin",                       pin,                       "",                 true,  10)                                              \
    X(room,   String,        "startScript",               startScript,               "",                 true,  11)                                              \
    X(room,   String,        "stopScript",                stopScript,                "",                 true,  12)                                              \
    X(room,   String,        "roomExtArg",                roomExtArg,                "",                 true,  13)                                              \
    X(room,   String,        "interfaceLanguage",         interfaceLanguage,         "en",               true,  14)                                              \
    X(room,   String,        "customLogoPath",            customLogoPath,            "",                 true,  15)                                              \
    X(room,   Bool,          "isLogoVisible",             isLogoVisible,             true,               true,  16)                                              \
    X(room,   Bool,          "isQrVisible",               isQrVisible,               true,               true,  17)                                              \
    X(room,   Bool,          "isMasterSlaveModeEnabled",  isMasterSlaveModeEnabled,  false,              true,  18)                                              \
    X(room,   Bool,          "isSlaveHidden",             isSlaveHidden,             true,               true,  21)                                              \
    X(room,   MonitorId,     "slaveMonitorId",            slaveMonitorId,            "",                 true,  19)                                              \
    X(room,   String,        "slaveMonitorCaption",       slaveMonitorCaption,       "",                 true,  20)                                              \
    X(room,   String,        "roomMonitorCaption",        roomMonitorCaption,        "",                 false, 22)                                              \
    X(web,    MonitorId,     "webMonitorId",              webMonitorId,              "",                 true,  23)                                              \
    X(web,    Bool,          "isWebMgrMonitorDefault",    isWebMgrMonitorDefault,    true,               true,  24)                                              \
    X(web,    Bool,          "isOpenAsAdmin",             isOpenAsAdmin,             false,              true,  25)                                              \
    X(web,    Bool,          "isForceVirtualKeyboard",    isForceVirtualKeyboard,    false,              true,  26)                                              \
    X(web,    String,        "webMgrStartMode",           webMgrStartMode,           "Manual",           true,  27) /* "Manual", "Auto start", "Context menu" */ \
    X(web,    String,        "webMgrPosition",            webMgrPosition,            "Full screen",      true,  28) /* "Full screen", "Left", "Right" */         \
    X(web,    String,        "webMgrUrl",                 webMgrUrl,                 "http://127.0.0.1", true,  29)                                              \
    X(web,    String,        "argForWebDebug",            argForWebDebug,            "",                 true,  30)                                              \
    X(web,    String,        "webMgrMonitorCaption",      webMgrMonitorCaption,      "",                 false, 31)                                              \
    X(room,   Bool,          "isActivitySettingsEnabled", isActivitySettingsEnabled, false,              true,  32)                                              \
    X(room,   Schedule,      "monitorActivitySchedule",   monitorActivitySchedule,   std::vector<bool>(7, false), true,  33) /* Monday .. Sunday */              \
    X(room,   String,        "activityStartTime",         activityStartTime,         "10:00",            true,  34)                                              \
    X(room,   String,        "activityEndTime",           activityEndTime,           "19:00",            true,  35)
// clang-format on

// The number of keys the reader knows (every row).
#define KESTROVA_SETTINGS_COUNT_ROW(...) +1
inline constexpr int settingsSchemaRows = 0 KESTROVA_SETTINGS_SCHEMA(KESTROVA_SETTINGS_COUNT_ROW);

// The most bytes a settings file may hold. The defaults take about 1 KiB and
// no value grows without end; a larger file is no settings file, and every
// reader refuses it before reading or copying a byte of it (the station's
// user may leave a sparse file of any size there, which costs that user
// nothing).
inline constexpr std::int64_t settingsFileSizeLimit = 1024 * 1024;

// Helpers for the users of the table.

// The field declarations of one record, each with its default: passed to the
// table, KESTROVA_SETTINGS_ROOM_FIELD declares the room rows' fields and
// KESTROVA_SETTINGS_WEB_FIELD the web rows'; legacy rows declare none.
#define KESTROVA_SETTINGS_FIELD_room(kind, field, def) ::settings::schema::kind::Type field = def;
#define KESTROVA_SETTINGS_FIELD_web(kind, field, def)
#define KESTROVA_SETTINGS_FIELD_legacy(kind, field, def)
#define KESTROVA_SETTINGS_ROOM_FIELD(record, kind, key, field, def, necessary, position) \
    KESTROVA_SETTINGS_FIELD_##record(kind, field, def)
#define KESTROVA_SETTINGS_WEB_FIELD_room(kind, field, def)
#define KESTROVA_SETTINGS_WEB_FIELD_web(kind, field, def) ::settings::schema::kind::Type field = def;
#define KESTROVA_SETTINGS_WEB_FIELD_legacy(kind, field, def)
#define KESTROVA_SETTINGS_WEB_FIELD(record, kind, key, field, def, necessary, position) \
    KESTROVA_SETTINGS_WEB_FIELD_##record(kind, field, def)

// The record a row's field is in, given the room and the web record.
#define KESTROVA_SETTINGS_RECORD_room(room, web) room
#define KESTROVA_SETTINGS_RECORD_web(room, web) web
#define KESTROVA_SETTINGS_RECORD_legacy(room, web) room
#define KESTROVA_SETTINGS_RECORD(record, room, web) KESTROVA_SETTINGS_RECORD_##record(room, web)
