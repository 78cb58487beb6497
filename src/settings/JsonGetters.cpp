#include "settings/JsonGetters.h"

#include <cstring>
#include <utility>

#include "monitors/MonitorId.h"

namespace {

template <typename T>
JsonGetResult<T> failure(const char *text)
{
    JsonGetResult<T> result;
    result.errorCode = 2;
    result.errorText = text;
    return result;
}

template <typename T>
JsonGetResult<T> success(T value)
{
    JsonGetResult<T> result;
    result.ok = true;
    result.value = std::move(value);
    return result;
}

} // namespace

JsonGetResult<std::int32_t> GetJsonInt32(const rapidjson::Value &value)
{
    if (!value.IsInt())
        return failure<std::int32_t>("is not int32");
    return success<std::int32_t>(value.GetInt());
}

JsonGetResult<std::string> GetJsonString(const rapidjson::Value &value)
{
    if (!value.IsString())
        return failure<std::string>("is not a string");
    return success(std::string(value.GetString(), value.GetStringLength()));
}

JsonGetResult<bool> GetJsonBool(const rapidjson::Value &value)
{
    if (!value.IsBool())
        return failure<bool>("is not a boolean");
    return success(value.GetBool());
}

bool AssignJsonString(const rapidjson::Value &value, std::string &field)
{
    auto result = GetJsonString(value);
    if (!result.ok)
        return false;
    field = std::move(result.value);
    return true;
}

bool AssignMonitorId(const rapidjson::Value &value, std::string &field)
{
    auto result = GetJsonString(value);
    if (!result.ok || !isValidMonitorId(result.value))
        return false;
    field = std::move(result.value);
    return true;
}

bool JsonKeyEquals(const rapidjson::Value &name, std::string_view key)
{
    return name.IsString() && name.GetStringLength() == key.size()
        && std::memcmp(name.GetString(), key.data(), key.size()) == 0;
}
