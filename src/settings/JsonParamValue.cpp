#include "settings/JsonParamValue.h"

#include "settings/JsonToString.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

const std::string &maxIntText()
{
    static const std::string text = std::to_string(std::numeric_limits<std::int64_t>::max());
    return text;
}

const std::string &minIntText()
{
    static const std::string text = std::to_string(std::numeric_limits<std::int64_t>::min());
    return text;
}

// "%f" of the float limits: 39 digits, "." and six zeros.
const std::string &maxFloatText()
{
    static const std::string text = std::to_string(std::numeric_limits<float>::max());
    return text;
}

const std::string &minFloatText()
{
    static const std::string text = std::to_string(-std::numeric_limits<float>::max());
    return text;
}

// True when the decimal text lies beyond the bound (both without leading
// zeros, both negative or both not): integer parts by length, then by
// characters, then the fractional parts as strings.
bool beyond(const std::string &text, const std::string &bound)
{
    const std::size_t textDot = text.find('.');
    const std::size_t boundDot = bound.find('.');
    const std::string textInt = text.substr(0, textDot);
    const std::string boundInt = bound.substr(0, boundDot);
    if (boundInt.size() > textInt.size())
        return false;
    if (boundInt.size() < textInt.size())
        return true;
    for (std::size_t i = 0; i < textInt.size(); ++i) {
        if (textInt[i] != boundInt[i])
            return textInt[i] > boundInt[i];
    }
    if (textDot == std::string::npos)
        return false;
    const std::string textFrac = text.substr(textDot);
    const std::string boundFrac = boundDot == std::string::npos ? std::string() : bound.substr(boundDot);
    return textFrac > boundFrac;
}

// The text wrapped as the member "array" of an object, parsed into doc.
bool parseWrapped(const std::string &text, rapidjson::Document &doc)
{
    const std::string wrapped = "{\"array\" : " + text + "}";
    doc.Parse(wrapped.c_str(), wrapped.size());
    return !doc.HasParseError();
}

// The first member named "array" when it is an array, else null.
rapidjson::Value *arrayMember(rapidjson::Document &doc)
{
    if (!doc.IsObject())
        return nullptr;
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        if (it->name.GetStringLength() == 5 && std::memcmp(it->name.GetString(), "array", 5) == 0)
            return it->value.IsArray() ? &it->value : nullptr;
    }
    return nullptr;
}

std::string memberText(const rapidjson::Value &v)
{
    if (v.IsBool())
        return v.GetBool() ? "true" : "false";
    if (v.IsString())
        return std::string(v.GetString()); // up to the first NUL
    if (v.IsDouble())
        return std::to_string(v.GetDouble()); // "%f"
    if (v.IsInt())
        return std::to_string(v.GetInt());
    if (v.IsInt64())
        return std::to_string(v.GetInt64());
    if (v.IsUint())
        return std::to_string(v.GetUint());
    if (v.IsUint64())
        return std::to_string(v.GetUint64());
    if (v.IsArray() || v.IsObject())
        return JsonToString(v, false);
    return std::string();
}

} // namespace

JsonParamValue::JsonParamValue(const JsonParam &param)
    : type(param.type), name(param.name), necessary(param.necessary)
{
}

JsonParamValue::JsonParamValue(const JsonParam &param, std::string text)
    : type(param.type), name(param.name), necessary(param.necessary), value(std::move(text))
{
    check();
}

JsonParam JsonParamValue::getParam() const
{
    return JsonParam(type, name, necessary);
}

bool JsonParamValue::fail(const char *message)
{
    valid = false;
    error = message;
    return false;
}

void JsonParamValue::check()
{
    valid = false;
    error = "uninitialized";
    bool ok = true;
    switch (type) {
    case JsonParamType::String:
        break;
    case JsonParamType::Bool:
        if (value != "true" && value != "false")
            ok = fail("value must be bool type");
        break;
    case JsonParamType::Int:
        ok = checkInt();
        break;
    case JsonParamType::Float:
        ok = checkFloat();
        break;
    case JsonParamType::Object: {
        rapidjson::Document doc;
        doc.Parse(value.c_str(), value.size());
        if (doc.HasParseError())
            ok = fail("bad json");
        break;
    }
    case JsonParamType::StringArray:
    case JsonParamType::ObjectArray:
        ok = checkArray();
        break;
    default:
        ok = fail("unimplemented Json param type");
        break;
    }
    if (ok) {
        valid = true;
        error.clear();
    }
}

bool JsonParamValue::checkInt()
{
    const std::string &t = value;
    if (t.empty())
        return fail("value must be not empty");
    if (t.find_first_not_of("0123456789-") != std::string::npos)
        return fail("value type must be int");
    const auto minuses = std::count(t.begin(), t.end(), '-');
    if (minuses > 1)
        return fail("too much '-' characters");
    if (minuses == 1 && t[0] != '-')
        return fail("'-' character must be at start");
    if (minuses == 0) {
        if (t.size() == 1)
            return true;
        if (t[0] == '0')
            return fail("bad value format");
        if (t.size() > maxIntText().size() || (t.size() == maxIntText().size() && t > maxIntText()))
            return fail("value is out of range (>max)");
        return true;
    }
    if (t.size() == 1 || t[1] == '0')
        return fail("bad value format");
    if (t.size() > minIntText().size() || (t.size() == minIntText().size() && t > minIntText()))
        return fail("value is out of range (<min)");
    return true;
}

bool JsonParamValue::checkFloat()
{
    const std::string &t = value;
    if (t.empty())
        return fail("value must be not empty");
    if (t.find_first_not_of("0123456789.-") != std::string::npos)
        return fail("value type must be float");
    const auto dots = std::count(t.begin(), t.end(), '.');
    if (t == ".")
        return fail("'.' can't be at start");
    if (dots > 1)
        return fail("too much '.' characters");
    if (dots == 1 && t.front() == '.')
        return fail("'.' can't be at start");
    if (dots == 1 && t.back() == '.')
        return fail("'.' can't be at the end");
    const auto minuses = std::count(t.begin(), t.end(), '-');
    if (minuses > 1)
        return fail("too much '-' characters");
    if (minuses == 1 && t[0] != '-')
        return fail("'-' character must be at start");
    if (minuses == 0) {
        if (t.size() == 1)
            return true;
        if (t[0] == '0' && t[1] != '.')
            return fail("bad value format");
        if (beyond(t, maxFloatText()))
            return fail("value is out of range (>max)");
        return true;
    }
    if (t.size() == 1 || t[1] == '.' || t == "-0")
        return fail("bad value format");
    if (t[1] == '0' && (t.size() < 3 || t[2] != '.'))
        return fail("bad value format");
    if (beyond(t, minFloatText()))
        return fail("value is out of range (<min)");
    return true;
}

bool JsonParamValue::checkArray()
{
    rapidjson::Document doc;
    if (!parseWrapped(value, doc))
        return fail("bad json");
    const rapidjson::Value *array = arrayMember(doc);
    if (!array)
        return fail("this is not array");
    for (const auto &element : array->GetArray()) {
        const JsonParamType kind = element.IsString()   ? JsonParamType::StringArray
                                   : element.IsObject() ? JsonParamType::ObjectArray
                                                        : JsonParamType(0);
        if (kind != type)
            return fail("all array values must contain either only strings or only objects");
    }
    return true;
}

std::string JsonParamValue::getString() const
{
    return valid && type == JsonParamType::String ? value : std::string();
}

bool JsonParamValue::getBool() const
{
    return valid && type == JsonParamType::Bool && value == "true";
}

std::int64_t JsonParamValue::getInt() const
{
    if (!valid || type != JsonParamType::Int)
        return -1;
    return std::stoll(value, nullptr, 10);
}

float JsonParamValue::getFloat() const
{
    if (!valid || type != JsonParamType::Float)
        return -1.0f;
    // The checks bound the text from above; a magnitude below the smallest
    // float is still refused by the conversion.
    try {
        return std::stof(value);
    } catch (const std::exception &) {
        return -1.0f;
    }
}

rapidjson::Document JsonParamValue::getObject() const
{
    rapidjson::Document doc;
    if (!valid || type != JsonParamType::Object)
        return doc;
    doc.Parse(value.c_str(), value.size());
    if (doc.HasParseError())
        return rapidjson::Document();
    return doc;
}

std::list<std::string> JsonParamValue::getStringArray() const
{
    std::list<std::string> out;
    if (!valid || type != JsonParamType::StringArray)
        return out;
    rapidjson::Document doc;
    if (!parseWrapped(value, doc))
        return out;
    const rapidjson::Value *array = arrayMember(doc);
    if (!array)
        return out;
    for (const auto &element : array->GetArray()) {
        if (!element.IsString())
            return {};
        out.emplace_back(element.GetString()); // up to the first NUL
    }
    return out;
}

std::list<std::shared_ptr<rapidjson::Value>> JsonParamValue::getObjectArray() const
{
    std::list<std::shared_ptr<rapidjson::Value>> out;
    if (!valid || type != JsonParamType::ObjectArray)
        return out;
    auto doc = std::make_shared<rapidjson::Document>();
    if (!parseWrapped(value, *doc))
        return out;
    rapidjson::Value *array = arrayMember(*doc);
    if (!array)
        return out;
    for (auto &element : array->GetArray()) {
        if (!element.IsObject())
            return {};
        out.emplace_back(doc, &element);
    }
    return out;
}

bool ReadJsonParams(const rapidjson::Value &object, const std::list<JsonParam> &params,
                    std::list<JsonParamValue> &values, std::string &error)
{
    if (!ValidateJsonParams(object, params, error))
        return false;
    for (const JsonParam &param : params) {
        const rapidjson::Value *member = nullptr;
        for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
            if (it->name.GetStringLength() == param.name.size() &&
                std::memcmp(it->name.GetString(), param.name.data(), param.name.size()) == 0) {
                member = &it->value;
                break;
            }
        }
        if (!member)
            continue;
        JsonParamValue v(param, memberText(*member));
        if (!v.isValid()) {
            error = v.getError();
            return false;
        }
        values.push_back(v);
    }
    return true;
}
