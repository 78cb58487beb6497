#include "settings/JsonParam.h"

#include "settings/SettingsSchema.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>
#include <utility>

JsonParam::JsonParam(JsonParamType type, std::string name, bool necessary)
    : type(type), name(std::move(name)), necessary(necessary)
{
}

namespace {

namespace schema = settings::schema;

// The type code each kind of the settings schema is checked against.
constexpr JsonParamType paramType(schema::Int32) { return JsonParamType::Int; }
constexpr JsonParamType paramType(schema::Port) { return JsonParamType::Int; }
constexpr JsonParamType paramType(schema::Bool) { return JsonParamType::Bool; }
constexpr JsonParamType paramType(schema::String) { return JsonParamType::String; }
constexpr JsonParamType paramType(schema::MonitorId) { return JsonParamType::String; }
constexpr JsonParamType paramType(schema::Schedule) { return JsonParamType::Object; }
constexpr JsonParamType paramType(schema::LegacyMinutes) { return JsonParamType::Int; }

struct ParamRow {
    int position;
    JsonParamType type;
    const char *name;
    bool necessary;
};

#define KESTROVA_SETTINGS_PARAM_ROW(record, kind, key, field, def, necessary, position) \
    {position, paramType(schema::kind{}), key, necessary},
constexpr ParamRow settingsParameterRows[] = {KESTROVA_SETTINGS_SCHEMA(KESTROVA_SETTINGS_PARAM_ROW)};
#undef KESTROVA_SETTINGS_PARAM_ROW

// The descriptors in the order of their positions.
std::list<JsonParam> makeSettingsParameters()
{
    std::vector<ParamRow> rows(std::begin(settingsParameterRows), std::end(settingsParameterRows));
    std::sort(rows.begin(), rows.end(), [](const ParamRow &a, const ParamRow &b) { return a.position < b.position; });
    std::list<JsonParam> params;
    for (const ParamRow &row : rows)
        params.emplace_back(row.type, row.name, row.necessary);
    return params;
}

bool isIntegerNumber(const rapidjson::Value &value)
{
    return value.IsInt() || value.IsUint() || value.IsInt64() || value.IsUint64();
}

bool anyElementIsNot(const rapidjson::Value &array, bool (rapidjson::Value::*test)() const)
{
    for (const auto &element : array.GetArray())
        if (!(element.*test)())
            return true;
    return false;
}

} // namespace

const std::list<JsonParam> settingsParameters = makeSettingsParameters();

bool IsJsonValueOfParamType(const rapidjson::Value &value, JsonParamType type)
{
    if (value.IsBool() && type != JsonParamType::Bool)
        return false;
    if (value.IsString() && type != JsonParamType::String)
        return false;
    if (value.IsFloat() && type != JsonParamType::Float)
        return false;
    if (isIntegerNumber(value) && type != JsonParamType::Int)
        return false;
    if (value.IsArray() && !value.Empty()) {
        if (type == JsonParamType::ObjectArray && anyElementIsNot(value, &rapidjson::Value::IsObject))
            return false;
        if (type == JsonParamType::StringArray && anyElementIsNot(value, &rapidjson::Value::IsString))
            return false;
    }
    if (value.IsObject() && type != JsonParamType::Object)
        return false;
    return true;
}

bool ValidateJsonParams(const rapidjson::Value &object, const std::list<JsonParam> &params,
                        std::string &error)
{
    for (const JsonParam &param : params) {
        const rapidjson::Value *found = nullptr;
        for (const auto &member : object.GetObject()) {
            if (member.name.GetStringLength() == param.name.size()
                && std::memcmp(member.name.GetString(), param.name.data(), param.name.size()) == 0) {
                found = &member.value;
                break;
            }
        }
        if (found) {
            if (!IsJsonValueOfParamType(*found, param.type)) {
                error = "wrong '" + param.name + "' parameter value type";
                return false;
            }
        } else if (param.necessary) {
            error = "missed necessary parameter '" + param.name + "'";
            return false;
        }
    }
    return true;
}
