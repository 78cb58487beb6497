// The JSON parameter layer: type test, descriptor check, key table, text form.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "settings/JsonParam.h"
#include "settings/JsonToString.h"

namespace {

// Parses the text into a fresh document and, on a parse error, records a non-fatal failure naming
// the text. The document is returned either way, so a caller carries on with whatever the parser
// left.
rapidjson::Document parseValid(const char *text)
{
    rapidjson::Document document;
    document.Parse(text);
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

// Gives the flag order used by ValueFitsTypeTable: position i of an expected string stands for
// allTypes[i]. For example, "0001000" means only Bool fits.
constexpr JsonParamType allTypes[] = {JsonParamType::String, JsonParamType::Int, JsonParamType::Float,
                                      JsonParamType::Bool,   JsonParamType::Object, JsonParamType::StringArray,
                                      JsonParamType::ObjectArray};

} // namespace

TEST(JsonParam, TypeCodes)
{
    // The numeric codes are pinned because SettingsKeyTable compares descriptor types as plain
    // ints.
    EXPECT_EQ(static_cast<int>(JsonParamType::String), 1);
    EXPECT_EQ(static_cast<int>(JsonParamType::Int), 2);
    EXPECT_EQ(static_cast<int>(JsonParamType::Float), 3);
    EXPECT_EQ(static_cast<int>(JsonParamType::Bool), 4);
    EXPECT_EQ(static_cast<int>(JsonParamType::Object), 5);
    EXPECT_EQ(static_cast<int>(JsonParamType::StringArray), 6);
    EXPECT_EQ(static_cast<int>(JsonParamType::ObjectArray), 7);
    // Holds the enum at four bytes.
    static_assert(sizeof(JsonParamType) == 4);
}

// Which type codes a value fits: one string of seven flags per value, in code
// order String, Int, Float, Bool, Object, StringArray, ObjectArray.
TEST(JsonParam, ValueFitsTypeTable)
{
    struct Row {
        const char *value;
        const char *fits;
    };
    // By these rows, null and an out-of-float-range double fit all seven types. A float-range
    // double fits only Float, and any integer literal fits only Int. An array passes every
    // non-array type. It passes StringArray only when all its elements are strings and ObjectArray
    // only when all are objects, so an empty array passes both.
    const Row rows[] = {
        {"null", "1111111"},
        {"true", "0001000"},
        {"false", "0001000"},
        {"\"text\"", "1000000"},
        {"1", "0100000"},
        {"-1", "0100000"},
        {"4294967296", "0100000"},          // 64-bit
        {"18446744073709551615", "0100000"}, // unsigned 64-bit
        {"1.0", "0010000"},
        {"1e2", "0010000"},
        {"3.4028234e38", "0010000"},
        {"-3.4028234e38", "0010000"},
        {"1e39", "1111111"},               // a double outside the float range fits everything
        {"-1e39", "1111111"},
        {"[]", "1111111"},
        {"[1]", "1111100"},
        {"[\"a\", \"b\"]", "1111110"},
        {"[{}, {}]", "1111101"},
        {"[\"a\", {}]", "1111100"},
        {"{}", "0000100"},
        {"{\"a\": 1}", "0000100"},
    };
    for (const Row &row : rows) {
        // A value alone is not always a valid document root in older parsers:
        // wrap it.
        const std::string text = std::string("{\"v\": ") + row.value + "}";
        rapidjson::Document document = parseValid(text.c_str());
        const rapidjson::Value &value = document["v"];
        std::string fits;
        // Builds the flag string in allTypes order. For example, ["a", "b"] passes everything but
        // ObjectArray, giving "1111110".
        for (JsonParamType type : allTypes)
            fits += IsJsonValueOfParamType(value, type) ? '1' : '0';
        EXPECT_EQ(fits, row.fits) << row.value;
    }
}

TEST(JsonParam, ValidateCases)
{
    struct Row {
        const char *object;
        std::list<JsonParam> params;
        bool ok;
        const char *error; // error text afterwards ("keep" when unchanged)
    };
    // A required Float descriptor shared by two rows. "1" fails it because an integer literal fits
    // only Int, while "1.0" passes.
    const std::list<JsonParam> floatA{{JsonParamType::Float, "a", true}};
    // A null value passes any type, and an absent key passes when it is not necessary. An absent
    // necessary key or a wrong type returns false and sets the error text. A passing row leaves
    // the text untouched.
    const Row rows[] = {
        {"{\"a\": null}", {{JsonParamType::String, "a", true}}, true, "keep"},
        {"{\"a\": 1}", floatA, false, "wrong 'a' parameter value type"},
        {"{\"a\": 1.0}", floatA, true, "keep"},
        {"{\"a\": [\"s\", {}]}", {{JsonParamType::StringArray, "a", true}}, false, "wrong 'a' parameter value type"},
        {"{\"a\": [\"s\", {}]}", {{JsonParamType::String, "a", true}}, true, "keep"},
        {"{}", {{JsonParamType::Int, "a", false}, {JsonParamType::Bool, "b", false}}, true, "keep"},
        {"{}", {}, true, "keep"},
        {"{\"x\": true}", {{JsonParamType::Int, "a", true}}, false, "missed necessary parameter 'a'"},
        // first failing descriptor only
        {"{\"a\": \"s\"}", {{JsonParamType::Int, "a", true}, {JsonParamType::Int, "b", true}}, false,
         "wrong 'a' parameter value type"},
        // a key standing twice is checked on its first occurrence only
        {"{\"a\": 1, \"a\": \"s\"}", {{JsonParamType::Int, "a", true}}, true, "keep"},
        {"{\"a\": \"s\", \"a\": 1}", {{JsonParamType::Int, "a", true}}, false, "wrong 'a' parameter value type"},
        // names are compared byte for byte
        {"{\"A\": 1}", {{JsonParamType::Int, "a", true}}, false, "missed necessary parameter 'a'"},
        {"{\"ab\": 1}", {{JsonParamType::Int, "a", true}}, false, "missed necessary parameter 'a'"},
    };
    for (const Row &row : rows) {
        rapidjson::Document document = parseValid(row.object);
        // Preset to "keep" so a row can tell that validation did not write the error string.
        std::string error = "keep";
        EXPECT_EQ(ValidateJsonParams(document, row.params, error), row.ok) << row.object;
        EXPECT_EQ(error, row.error) << row.object;
    }
}

TEST(JsonParam, EmptyObjectAgainstSettingsKeys)
{
    rapidjson::Document document = parseValid("{}");
    std::string error;
    // An empty object fails the real key table on its first necessary entry, so only KVRSpid is
    // named.
    EXPECT_FALSE(ValidateJsonParams(document, settingsParameters, error));
    EXPECT_EQ(error, "missed necessary parameter 'KVRSpid'");
}

TEST(JsonParam, SettingsKeyTable)
{
    // Expected entries in table order, as name, type code and necessary flag. The type codes
    // follow TypeCodes: 1 String, 2 Int, 4 Bool, 5 Object.
    const std::vector<std::tuple<std::string, int, bool>> expected = {
        {"KVRSpid", 2, true},
        {"roomMonitorId", 1, true},
        {"SleepModeTimeout", 2, false},
        {"SleepModeTimeoutS", 2, false},
        {"kvrsPort", 2, true},
        {"roomMngPort", 2, true},
        {"roomPort", 2, true},
        {"scrSaverPort", 2, true},
        {"isRoomMonitorDefault", 4, true},
        {"pin", 1, true},
        {"startScript", 1, true},
        {"stopScript", 1, true},
        {"roomExtArg", 1, true},
        {"interfaceLanguage", 1, true},
        {"customLogoPath", 1, true},
        {"isLogoVisible", 4, true},
        {"isQrVisible", 4, true},
        {"isMasterSlaveModeEnabled", 4, true},
        {"slaveMonitorId", 1, true},
        {"slaveMonitorCaption", 1, true},
        {"isSlaveHidden", 4, true},
        {"roomMonitorCaption", 1, false},
        {"webMonitorId", 1, true},
        {"isWebMgrMonitorDefault", 4, true},
        {"isOpenAsAdmin", 4, true},
        {"isForceVirtualKeyboard", 4, true},
        {"webMgrStartMode", 1, true},
        {"webMgrPosition", 1, true},
        {"webMgrUrl", 1, true},
        {"argForWebDebug", 1, true},
        {"webMgrMonitorCaption", 1, false},
        {"isActivitySettingsEnabled", 4, true},
        {"monitorActivitySchedule", 5, true},
        {"activityStartTime", 1, true},
        {"activityEndTime", 1, true},
    };
    // A fatal check, so the iterator walk below cannot run past the end of a shorter table.
    ASSERT_EQ(settingsParameters.size(), expected.size());
    // Walks the table by position rather than by lookup, so a reordering fails the test as surely
    // as a changed entry.
    auto it = settingsParameters.begin();
    for (const auto &[name, type, necessary] : expected) {
        EXPECT_EQ(it->name, name);
        EXPECT_EQ(static_cast<int>(it->type), type) << name;
        EXPECT_EQ(it->necessary, necessary) << name;
        ++it;
    }
}

TEST(JsonToString, EmptyObjectBothForms)
{
    rapidjson::Document document = parseValid("{}");
    // Empty containers print the same in both forms, with no newline inside.
    EXPECT_EQ(JsonToString(document, true), "{}");
    EXPECT_EQ(JsonToString(document, false), "{}");
    rapidjson::Document array = parseValid("[]");
    EXPECT_EQ(JsonToString(array, true), "[]");
}

TEST(JsonToString, PrettyAndCompact)
{
    rapidjson::Document document = parseValid("{\"a\": 1, \"b\": [true]}");
    // The pretty form indents each level by four spaces, puts each array element on its own line
    // and ends without a trailing newline.
    EXPECT_EQ(JsonToString(document, true), "{\n    \"a\": 1,\n    \"b\": [\n        true\n    ]\n}");
    const std::string compact = JsonToString(document, false);
    EXPECT_EQ(compact, "{\"a\":1,\"b\":[true]}");
    // 18 bytes, since the compact form has no space after any colon or comma.
    EXPECT_EQ(compact.size(), 18u);
}

TEST(JsonToString, NestedEmptyAndScalars)
{
    rapidjson::Document document =
        parseValid("{\"o\": {}, \"n\": null, \"d\": 1.0, \"big\": 1e21, \"neg\": -5, \"f\": false, \"s\": \"/\"}");
    // The pretty form keeps an empty object as "{}" on one line, prints 1.0 and 1e21 as written
    // and leaves "/" unescaped.
    EXPECT_EQ(JsonToString(document, true),
              "{\n    \"o\": {},\n    \"n\": null,\n    \"d\": 1.0,\n    \"big\": 1e21,\n    \"neg\": -5,\n"
              "    \"f\": false,\n    \"s\": \"/\"\n}");
}

TEST(JsonToString, StringEscapes)
{
    rapidjson::Value value;
    // Holds a quote, a backslash, control bytes, a slash, two non-ASCII bytes, an embedded NUL and
    // a final letter. The length is passed explicitly so the NUL and what follows it stay in the
    // value.
    const std::string raw = std::string("q\"b\\\t\x01\b\f\n\r\x1f/\xc3\xa9") + '\0' + "z";
    value.SetString(raw.data(), static_cast<rapidjson::SizeType>(raw.size()));
    EXPECT_EQ(JsonToString(value, false), "\"q\\\"b\\\\\\t\\u0001\\b\\f\\n\\r\\u001F/\xc3\xa9\\u0000z\"");
}
