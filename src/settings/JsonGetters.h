// Typed access to the members of a parsed settings document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

// Result of a typed getter: on failure ok is false, errorCode 2 and errorText
// says why; value is meaningful only when ok is true.
template <typename T>
struct JsonGetResult {
    bool ok = false;
    T value{};
    int errorCode = 0;
    std::string errorText;
};

// An integer (no fraction, no exponent) in the signed 32-bit range.
JsonGetResult<std::int32_t> GetJsonInt32(const rapidjson::Value &value);
JsonGetResult<std::string> GetJsonString(const rapidjson::Value &value);
JsonGetResult<bool> GetJsonBool(const rapidjson::Value &value);

// Assigns the string to the field when the value is a string; true when it did.
bool AssignJsonString(const rapidjson::Value &value, std::string &field);
// Assigns the string to the field when it is a string and a monitor id of the
// current desktop session (isValidMonitorId); true when it did.
bool AssignMonitorId(const rapidjson::Value &value, std::string &field);

// A member name equals a key when both have the same length and bytes.
bool JsonKeyEquals(const rapidjson::Value &name, std::string_view key);
