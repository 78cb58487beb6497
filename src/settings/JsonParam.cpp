#include "settings/JsonParam.h"

#include <cstring>
#include <utility>

JsonParam::JsonParam(JsonParamType type, std::string name, bool necessary)
    : type(type), name(std::move(name)), necessary(necessary)
{
}

namespace {

struct ParamRow {
    JsonParamType type;
    const char *name;
    bool necessary;
};

constexpr ParamRow settingsParameterRows[] = {
    {JsonParamType::Int, "KVRSpid", true},
    {JsonParamType::String, "roomMonitorId", true},
    {JsonParamType::Int, "SleepModeTimeout", false},
    {JsonParamType::Int, "SleepModeTimeoutS", false},
    {JsonParamType::Int, "kvrsPort", true},
    {JsonParamType::Int, "roomMngPort", true},
    {JsonParamType::Int, "roomPort", true},
    {JsonParamType::Int, "scrSaverPort", true},
    {JsonParamType::Bool, "isRoomMonitorDefault", true},
    {JsonParamType::String, "pin", true},
    {JsonParamType::String, "startScript", true},
    {JsonParamType::String, "stopScript", true},
    {JsonParamType::String, "roomExtArg", true},
    {JsonParamType::String, "interfaceLanguage", true},
    {JsonParamType::String, "customLogoPath", true},
    {JsonParamType::Bool, "isLogoVisible", true},
    {JsonParamType::Bool, "isQrVisible", true},
    {JsonParamType::Bool, "isMasterSlaveModeEnabled", true},
    {JsonParamType::String, "slaveMonitorId", true},
    {JsonParamType::String, "slaveMonitorCaption", true},
    {JsonParamType::Bool, "isSlaveHidden", true},
    {JsonParamType::String, "roomMonitorCaption", false},
    {JsonParamType::String, "webMonitorId", true},
    {JsonParamType::Bool, "isWebMgrMonitorDefault", true},
    {JsonParamType::Bool, "isOpenAsAdmin", true},
    {JsonParamType::Bool, "isForceVirtualKeyboard", true},
    {JsonParamType::String, "webMgrStartMode", true},
    {JsonParamType::String, "webMgrPosition", true},
    {JsonParamType::String, "webMgrUrl", true},
    {JsonParamType::String, "argForWebDebug", true},
    {JsonParamType::String, "webMgrMonitorCaption", false},
    {JsonParamType::Bool, "isActivitySettingsEnabled", true},
    {JsonParamType::Object, "monitorActivitySchedule", true},
    {JsonParamType::String, "activityStartTime", true},
    {JsonParamType::String, "activityEndTime", true},
};

std::list<JsonParam> makeSettingsParameters()
{
    std::list<JsonParam> params;
    for (const ParamRow &row : settingsParameterRows)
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
