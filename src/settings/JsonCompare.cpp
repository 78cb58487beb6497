#include "settings/JsonCompare.h"

#include <cstring>

namespace {

void addLine(std::string &report, const std::string &path, const std::string &message)
{
    if (!report.empty())
        report += '\n';
    report += path;
    report += ": ";
    report += message;
}

bool isContainerOrBool(const rapidjson::Value &v)
{
    return v.IsBool() || v.IsObject() || v.IsArray();
}

// The kinds differ when either side is a boolean, object or array and the
// other is not of the same kind, or when the type numbers differ otherwise.
bool kindsDiffer(const rapidjson::Value &a, const rapidjson::Value &b)
{
    if (isContainerOrBool(a) || isContainerOrBool(b)) {
        if (a.IsBool() && b.IsBool())
            return false;
        return !((a.IsObject() && b.IsObject()) || (a.IsArray() && b.IsArray()));
    }
    return a.GetType() != b.GetType();
}

rapidjson::Value::ConstMemberIterator findMember(const rapidjson::Value &object,
                                                 const char *name, std::size_t length)
{
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        if (it->name.GetStringLength() == length &&
            std::memcmp(it->name.GetString(), name, length) == 0)
            return it;
    }
    return object.MemberEnd();
}

rapidjson::Value::MemberIterator findMember(rapidjson::Value &object, const char *name,
                                            std::size_t length)
{
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        if (it->name.GetStringLength() == length &&
            std::memcmp(it->name.GetString(), name, length) == 0)
            return it;
    }
    return object.MemberEnd();
}

} // namespace

std::string GetJsonTypeName(int type)
{
    switch (type) {
    case rapidjson::kNullType: return "kNullType";
    case rapidjson::kFalseType: return "kFalseType";
    case rapidjson::kTrueType: return "kTrueType";
    case rapidjson::kObjectType: return "kObjectType";
    case rapidjson::kArrayType: return "kArrayType";
    case rapidjson::kStringType: return "kStringType";
    case rapidjson::kNumberType: return "kNumberType";
    default: return "unknown";
    }
}

bool CompareJson(const rapidjson::Document &json1, const rapidjson::Document &json2,
                 std::string &report)
{
    if (json1.HasParseError() || json2.HasParseError()) {
        report = "json1 or json2 contain parsing error";
        return false;
    }
    // Both roots must be objects; anything else would be read as one.
    if (!json1.IsObject() || !json2.IsObject()) {
        addLine(report, "root",
                "root type mismatch: " + GetJsonTypeName(json1.GetType()) + " vs " +
                    GetJsonTypeName(json2.GetType()));
        return false;
    }
    return CompareJsonObjects(json1, json2, "root", report);
}

bool CompareJsonObjects(const rapidjson::Value &json1, const rapidjson::Value &json2,
                        const std::string &path, std::string &report)
{
    if (json1.MemberCount() != json2.MemberCount()) {
        addLine(report, path, "json1 and json2 have different members count");
        return false;
    }
    bool result = true;
    for (auto it = json1.MemberBegin(); it != json1.MemberEnd(); ++it) {
        const std::string name(it->name.GetString()); // up to the first NUL
        const auto other = findMember(json2, name.data(), name.size());
        if (other == json2.MemberEnd()) {
            addLine(report, path, "json2 doesn't contain \"" + name + "\" field");
            result = false;
            continue;
        }
        const rapidjson::Value &a = it->value;
        const rapidjson::Value &b = other->value;
        if (a.IsBool() && b.IsBool())
            continue;
        if (a.IsObject() && b.IsObject()) {
            if (!CompareJsonObjects(a, b, path + "->" + name, report))
                result = false;
            continue;
        }
        if (a.IsArray() && b.IsArray()) {
            if (!CompareJsonArrays(a, b, path + "->" + name, report))
                result = false;
            continue;
        }
        if (kindsDiffer(a, b)) {
            addLine(report, path,
                    "\"" + name + "\" field type mismatch: " + GetJsonTypeName(a.GetType()) +
                        " vs " + GetJsonTypeName(b.GetType()));
            result = false;
        }
    }
    return result;
}

bool CompareJsonArrays(const rapidjson::Value &json1, const rapidjson::Value &json2,
                       const std::string &path, std::string &report)
{
    if (json1.Size() != json2.Size()) {
        addLine(report, path, "different members count");
        return false;
    }
    bool result = true;
    for (rapidjson::SizeType i = 0; i < json1.Size(); ++i) {
        const rapidjson::Value &a = json1[i];
        const rapidjson::Value &b = json2[i];
        const std::string elementPath = path + "->arrMember(" + std::to_string(i) + ")";
        if (a.IsBool() && b.IsBool())
            continue;
        if (a.IsObject() && b.IsObject()) {
            if (!CompareJsonObjects(a, b, elementPath, report))
                result = false;
            continue;
        }
        if (a.IsArray() && b.IsArray()) {
            if (!CompareJsonArrays(a, b, elementPath, report))
                result = false;
            continue;
        }
        if (kindsDiffer(a, b)) {
            addLine(report, path,
                    elementPath + " type mismatch: " + GetJsonTypeName(a.GetType()) + " vs " +
                        GetJsonTypeName(b.GetType()));
            result = false;
        }
    }
    return result;
}

bool MergeJson(rapidjson::Value &destination, const rapidjson::Value &source,
               rapidjson::Document::AllocatorType &allocator)
{
    if (!destination.IsObject() || !source.IsObject())
        return false;
    if (source.MemberCount() == 0)
        return true;
    for (auto it = source.MemberBegin(); it != source.MemberEnd(); ++it) {
        auto target = findMember(destination, it->name.GetString(), it->name.GetStringLength());
        if (target == destination.MemberEnd()) {
            rapidjson::Value name(it->name, allocator);
            rapidjson::Value value(it->value, allocator);
            destination.AddMember(name, value, allocator);
            continue;
        }
        rapidjson::Value &dst = target->value;
        const rapidjson::Value &src = it->value;
        if (dst.GetType() != src.GetType())
            return false;
        if (src.IsArray()) {
            for (auto e = src.Begin(); e != src.End(); ++e)
                dst.PushBack(rapidjson::Value(*e, allocator), allocator);
        } else if (src.IsObject()) {
            if (!MergeJson(dst, src, allocator))
                return false;
        } else {
            dst.CopyFrom(src, allocator);
        }
    }
    return true;
}

rapidjson::Document MakeJsonDocument(const std::string &key, const char *value)
{
    rapidjson::Document document;
    auto &allocator = document.GetAllocator();
    document.SetObject();
    // Both the name and the value are copied: the document does not depend
    // on the caller's strings.
    rapidjson::Value name(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator);
    rapidjson::Value text(value ? value : "", allocator);
    document.AddMember(name, text, allocator);
    return document;
}
