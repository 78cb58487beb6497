// Descriptors of JSON parameters, the settings key table and the checks of a
// parsed JSON object against a list of descriptors.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include <rapidjson/document.h>

// Type code of a parameter (the codes are part of the descriptors' contract).
enum class JsonParamType : std::int32_t {
    String = 1,
    Int = 2,
    Float = 3,
    Bool = 4,
    Object = 5, // JSON text
    StringArray = 6,
    ObjectArray = 7,
};

// One parameter: its type code, its key (matched byte for byte) and whether the
// key must be present.
struct JsonParam {
    JsonParamType type;
    std::string name;
    bool necessary;

    JsonParam(JsonParamType type, std::string name, bool necessary);
};

// The keys of settings.json (and the older "SleepModeTimeout"), in a fixed order.
// Complete before main runs; never changed.
extern const std::list<JsonParam> settingsParameters;

// False when the kind of the value contradicts the type code; true otherwise
// (null, empty arrays and doubles outside the float range fit every type).
bool IsJsonValueOfParamType(const rapidjson::Value &value, JsonParamType type);

// Checks every descriptor against the object (which must be an object). On the
// first descriptor that is not satisfied the error text is replaced and the
// result is false; otherwise the result is true and the text is left alone.
bool ValidateJsonParams(const rapidjson::Value &object, const std::list<JsonParam> &params,
                        std::string &error);
