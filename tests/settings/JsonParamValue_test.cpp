// test-labels: tsan
#include "settings/JsonParamValue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// One table row: the text to validate and the exact error expected, where an empty error means
// valid.
struct Row {
    std::string text;
    std::string error; // empty: valid
};

void checkTable(JsonParamType type, const std::vector<Row> &rows)
{
    // Each text is checked against a necessary parameter named p, and isValid must agree with the
    // error, true exactly when it is empty.
    const JsonParam param(type, "p", true);
    for (const auto &r : rows) {
        const JsonParamValue v(param, r.text);
        EXPECT_EQ(v.getError(), r.error) << "text '" << r.text << "'";
        EXPECT_EQ(v.isValid(), r.error.empty()) << "text '" << r.text << "'";
    }
}

// The exact decimal value of the largest finite float, as the Getters test confirms through
// numeric_limits<float>::max().
const std::string maxFloat = "340282346638528859811704183484516925440";

rapidjson::Document parseText(const char *text)
{
    rapidjson::Document d;
    d.Parse(text);
    return d;
}

} // namespace

TEST(JsonParamValue, IntTable)
{
    const std::string ok;
    // Integers are plain decimals: only a leading '-' as sign, no leading zeros, no "-0", and
    // within int64. Overflow is reported by direction even for twenty-digit texts beyond the
    // unsigned 64-bit range.
    checkTable(JsonParamType::Int,
               {
                   {"0", ok},
                   {"7", ok},
                   {"-7", ok},
                   {"1234", ok},
                   {"", "value must be not empty"},
                   {"00", "bad value format"},
                   {"05", "bad value format"},
                   {"-0", "bad value format"},
                   {"-05", "bad value format"},
                   {"-", "bad value format"},
                   {"9223372036854775807", ok},
                   {"9223372036854775808", "value is out of range (>max)"},
                   {"10000000000000000000", "value is out of range (>max)"},
                   {"99999999999999999999", "value is out of range (>max)"},
                   {"-9223372036854775808", ok},
                   {"-9223372036854775809", "value is out of range (<min)"},
                   {"-10000000000000000000", "value is out of range (<min)"},
                   {"1-2", "'-' character must be at start"},
                   {"--1", "too much '-' characters"},
                   {"+5", "value type must be int"},
                   {" 5", "value type must be int"},
                   {"1.0", "value type must be int"},
               });
}

TEST(JsonParamValue, FloatTable)
{
    const std::string ok;
    const std::string big = "value is out of range (>max)";
    const std::string small = "value is out of range (<min)";
    // Floats follow the same sign and zero rules, allow one inner '.', and take no exponent. At
    // the float maximum, a fraction of up to six zero digits passes, but a seventh digit is out of
    // range even when it is zero. A value just below the maximum may carry a longer fraction.
    checkTable(JsonParamType::Float,
               {
                   {"5", ok},
                   {"0", ok},
                   {"0.5", ok},
                   {"-0.5", ok},
                   {"-5.25", ok},
                   {"", "value must be not empty"},
                   {".", "'.' can't be at start"},
                   {".5", "'.' can't be at start"},
                   {"5.", "'.' can't be at the end"},
                   {"1.2.3", "too much '.' characters"},
                   {"-.5", "bad value format"},
                   {"00.5", "bad value format"},
                   {"05", "bad value format"},
                   {"-05", "bad value format"},
                   {"-0", "bad value format"},
                   {"-", "bad value format"},
                   {"1e5", "value type must be float"},
                   {"1-2", "'-' character must be at start"},
                   {"--1", "too much '-' characters"},
                   {maxFloat, ok},
                   {maxFloat + ".000000", ok},
                   {maxFloat + ".0000000", big},
                   {maxFloat + ".5", big},
                   {"340282346638528859811704183484516925441", big},
                   {"340282346638528859811704183484516925439.999", ok},
                   {"1" + std::string(39, '0'), big},
                   {"-" + maxFloat, ok},
                   {"-" + maxFloat + ".000000", ok},
                   {"-" + maxFloat + ".0000001", small},
                   {"-340282346638528859811704183484516925441", small},
                   {"-1" + std::string(39, '0'), small},
               });
}

TEST(JsonParamValue, BoolStringAndUnknownTypes)
{
    const std::string ok;
    checkTable(JsonParamType::Bool, {{"true", ok},
                                     {"false", ok},
                                     {"True", "value must be bool type"},
                                     {"1", "value must be bool type"},
                                     {"", "value must be bool type"},
                                     {"true ", "value must be bool type"}});
    checkTable(JsonParamType::String, {{"", ok}, {"anything at all", ok}});
    // Type values outside the handled ones, such as 0 and 8 here, report the type as unimplemented
    // instead of checking the text.
    checkTable(JsonParamType(0), {{"x", "unimplemented Json param type"}});
    checkTable(JsonParamType(8), {{"x", "unimplemented Json param type"}});
}

TEST(JsonParamValue, ObjectAndArrayTables)
{
    const std::string ok;
    // Object accepts any single JSON value, arrays and numbers included. A second value after the
    // first makes it bad json.
    checkTable(JsonParamType::Object, {{"[1, 2]", ok},
                                       {"5", ok},
                                       {R"({"a":{"b":[]}})", ok},
                                       {"{", "bad json"},
                                       {"", "bad json"},
                                       {"{} {}", "bad json"}});
    const std::string mixed = "all array values must contain either only strings or only objects";
    // Parsing is checked first, then whether the value is an array, then the element kind. An
    // empty array passes both array types.
    checkTable(JsonParamType::StringArray, {{R"(["a", "b"])", ok},
                                            {"[]", ok},
                                            {"[1]", mixed},
                                            {R"(["a", {}])", mixed},
                                            {"[{}]", mixed},
                                            {"{}", "this is not array"},
                                            {R"("a")", "this is not array"},
                                            {R"(["a")", "bad json"}});
    checkTable(JsonParamType::ObjectArray, {{R"([{"a":1}, {}])", ok},
                                            {"[]", ok},
                                            {R"(["a"])", mixed},
                                            {"[null]", mixed},
                                            {"5", "this is not array"},
                                            {"[{]", "bad json"}});
}

TEST(JsonParamValue, Getters)
{
    EXPECT_EQ(JsonParamValue(JsonParam(JsonParamType::String, "s", true), "text").getString(), "text");
    EXPECT_TRUE(JsonParamValue(JsonParam(JsonParamType::Bool, "b", true), "true").getBool());
    EXPECT_FALSE(JsonParamValue(JsonParam(JsonParamType::Bool, "b", true), "false").getBool());
    EXPECT_EQ(JsonParamValue(JsonParam(JsonParamType::Int, "i", true), "-9223372036854775808").getInt(),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_FLOAT_EQ(JsonParamValue(JsonParam(JsonParamType::Float, "f", true), "-5.25").getFloat(), -5.25f);
    EXPECT_FLOAT_EQ(JsonParamValue(JsonParam(JsonParamType::Float, "f", true), maxFloat).getFloat(),
                    std::numeric_limits<float>::max());
    // Passes the checks, but is too small for a float: the failure value.
    const JsonParamValue tiny(JsonParam(JsonParamType::Float, "f", true), "0." + std::string(60, '0') + "1");
    EXPECT_TRUE(tiny.isValid());
    EXPECT_FLOAT_EQ(tiny.getFloat(), -1.0f);

    const auto object = JsonParamValue(JsonParam(JsonParamType::Object, "o", true), R"({"a":[1]})").getObject();
    ASSERT_TRUE(object.IsObject());
    EXPECT_EQ(object["a"][0].GetInt(), 1);

    const auto strings =
        JsonParamValue(JsonParam(JsonParamType::StringArray, "a", true), R"(["a", "b\u0000c"])").getStringArray();
    EXPECT_EQ(strings, (std::list<std::string>{"a", "b"}));
    EXPECT_TRUE(JsonParamValue(JsonParam(JsonParamType::StringArray, "a", true), "[]").getStringArray().empty());

    // A getter of another type, or of a value that is not valid, gives its failure value.
    const JsonParamValue text(JsonParam(JsonParamType::String, "s", true), "5");
    // The failure values are -1 for numbers, false, a null object, empty lists and an empty
    // string.
    EXPECT_EQ(text.getInt(), -1);
    EXPECT_FLOAT_EQ(text.getFloat(), -1.0f);
    EXPECT_FALSE(text.getBool());
    EXPECT_TRUE(text.getObject().IsNull());
    EXPECT_TRUE(text.getStringArray().empty());
    EXPECT_TRUE(text.getObjectArray().empty());
    // A value built from its parameter alone carries the error "uninitialized".
    const JsonParamValue none(JsonParam(JsonParamType::Int, "n", true));
    EXPECT_EQ(none.getError(), "uninitialized");
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.getInt(), -1);
    EXPECT_EQ(none.getString(), "");
    const JsonParam back = none.getParam();
    EXPECT_EQ(back.type, JsonParamType::Int);
    EXPECT_EQ(back.name, "n");
    EXPECT_TRUE(back.necessary);
}

TEST(JsonParamValue, ObjectArrayKeepsItsDocumentPerCall)
{
    const JsonParamValue first(JsonParam(JsonParamType::ObjectArray, "a", true), R"([{"k":1}, {"k":2}])");
    const JsonParamValue second(JsonParam(JsonParamType::ObjectArray, "a", true), R"([{"k":3}])");
    auto one = first.getObjectArray();
    auto two = second.getObjectArray();
    auto again = first.getObjectArray();
    // A later call neither changes nor frees what an earlier one returned.
    ASSERT_EQ(one.size(), 2u);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ((*one.front())["k"].GetInt(), 1);
    EXPECT_EQ((*one.back())["k"].GetInt(), 2);
    EXPECT_EQ((*two.front())["k"].GetInt(), 3);
    // Each call builds its own values, so two calls return different pointers. Each list's
    // shared_ptrs keep their data alive on their own.
    EXPECT_NE(one.front().get(), again.front().get());
    std::shared_ptr<rapidjson::Value> kept = one.back();
    one.clear();
    again.clear();
    EXPECT_EQ((*kept)["k"].GetInt(), 2);
}

TEST(JsonParamValue, ObjectArraysFromManyThreads)
{
    // Four threads call getObjectArray 200 times each on one shared const value, and every result
    // must still hold both objects.
    const JsonParamValue v(JsonParam(JsonParamType::ObjectArray, "a", true), R"([{"k":1}, {"k":2}])");
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const auto list = v.getObjectArray();
                if (list.size() != 2 || (*list.back())["k"].GetInt() != 2)
                    ++bad;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(JsonParamValue, ReadJsonParams)
{
    std::list<JsonParamValue> values;
    std::string error;
    {
        const auto doc = parseText(R"({"a":1.5})");
        ASSERT_TRUE(ReadJsonParams(doc, {JsonParam(JsonParamType::Float, "a", true)}, values, error));
        ASSERT_EQ(values.size(), 1u);
        // A float member is stored as text with six fraction digits, so 1.5 reads back as
        // "1.500000".
        EXPECT_EQ(values.front().getValue(), "1.500000");
    }
    {
        const auto doc = parseText(R"({"a":null})");
        values.clear();
        // A null member fails an Int parameter as empty and adds nothing, while a String parameter
        // takes it as the empty string.
        EXPECT_FALSE(ReadJsonParams(doc, {JsonParam(JsonParamType::Int, "a", true)}, values, error));
        EXPECT_EQ(error, "value must be not empty");
        EXPECT_TRUE(values.empty());
        EXPECT_TRUE(ReadJsonParams(doc, {JsonParam(JsonParamType::String, "a", true)}, values, error));
        ASSERT_EQ(values.size(), 1u);
        EXPECT_TRUE(values.front().isValid());
        EXPECT_EQ(values.front().getString(), "");
    }
    {
        // A key that is not necessary may be missing; values are appended.
        const auto doc = parseText(R"({"i":-3,"b":false,"o":{"x":[1,2]},"s":["p","q"],"u":18446744073709551615,"t":1e-7})");
        values.clear();
        values.emplace_back(JsonParam(JsonParamType::String, "old", false), "kept");
        const std::list<JsonParam> params = {
            JsonParam(JsonParamType::Int, "i", true),        JsonParam(JsonParamType::Bool, "b", true),
            JsonParam(JsonParamType::String, "missing", false), JsonParam(JsonParamType::Object, "o", true),
            JsonParam(JsonParamType::StringArray, "s", true), JsonParam(JsonParamType::Float, "t", true)};
        // The missing optional key is skipped, and objects and arrays are stored as compact JSON.
        // 1e-7 becomes "0.000000" at six digits. The new values follow "kept" in parameter order.
        ASSERT_TRUE(ReadJsonParams(doc, params, values, error));
        std::vector<std::string> texts;
        for (const auto &v : values)
            texts.push_back(v.getValue());
        EXPECT_EQ(texts, (std::vector<std::string>{"kept", "-3", "false", R"({"x":[1,2]})", R"(["p","q"])",
                                                   "0.000000"}));
        // An unsigned 64-bit member is out of the Int range.
        values.clear();
        // 18446744073709551615 is the largest unsigned 64-bit value, which is above the int64
        // maximum.
        EXPECT_FALSE(ReadJsonParams(doc, {JsonParam(JsonParamType::Int, "u", true)}, values, error));
        EXPECT_EQ(error, "value is out of range (>max)");
    }
    {
        // Validation comes first: nothing is added when it fails.
        const auto doc = parseText(R"({"a":"x"})");
        values.clear();
        error = "before";
        // A member of the wrong JSON type, or a missing necessary key, fails before any value is
        // added. The error text replaces the earlier "before".
        EXPECT_FALSE(ReadJsonParams(doc, {JsonParam(JsonParamType::Int, "a", true)}, values, error));
        EXPECT_EQ(error, "wrong 'a' parameter value type");
        EXPECT_FALSE(ReadJsonParams(doc, {JsonParam(JsonParamType::Int, "b", true)}, values, error));
        EXPECT_EQ(error, "missed necessary parameter 'b'");
        EXPECT_TRUE(values.empty());
    }
    {
        // The first failing member stops the walk; earlier values stay.
        const auto doc = parseText(R"({"a":"x","b":1e39})");
        values.clear();
        // 1e39 is above the float maximum, so "b" fails its range check after "a" was already
        // appended.
        EXPECT_FALSE(ReadJsonParams(doc,
                                    {JsonParam(JsonParamType::String, "a", true),
                                     JsonParam(JsonParamType::Float, "b", true)},
                                    values, error));
        EXPECT_EQ(error, "value is out of range (>max)");
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values.front().getString(), "x");
    }
}
