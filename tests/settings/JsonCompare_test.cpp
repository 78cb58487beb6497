/*
 * Checks the JSON helpers on documents parsed from literals and written back in compact form.
 * CompareJson compares only the shape of two objects, meaning member names, counts and value
 * types, and appends one report line per difference. MergeJson folds a source object into a
 * destination, and MakeJsonDocument builds a one-member object that owns its strings. Reports are
 * compared in full, so their wording, path notation and line order are all under test.
 */
#include "settings/JsonCompare.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

namespace {

rapidjson::Document parse(const char *text)
{
    rapidjson::Document d;
    d.Parse(text);
    return d;
}

std::string compact(const rapidjson::Value &v)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    v.Accept(writer);
    return buffer.GetString();
}

} // namespace

TEST(JsonCompare, TypeNames)
{
    // Indices follow rapidjson's Type enumeration, from kNullType at 0 to kNumberType at 6.
    // Anything outside that range gives "unknown".
    const char *names[] = {"kNullType",  "kFalseType",  "kTrueType",  "kObjectType",
                           "kArrayType", "kStringType", "kNumberType"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(GetJsonTypeName(i), names[i]);
    EXPECT_EQ(GetJsonTypeName(7), "unknown");
    EXPECT_EQ(GetJsonTypeName(-1), "unknown");
}

TEST(JsonCompare, ReportTable)
{
    struct Row {
        const char *json1, *json2;
        bool equal;
        const char *report;
    };
    // Only json1's members are looked up in json2, so an extra member of json2 such as "c" shows
    // only through the member count. A count difference on an object is reported alone, without
    // visiting its members. Arrays of equal length are compared element by element, the walk
    // continues past a failing element, and each level extends the path with ->name or
    // ->arrMember(i).
    const Row rows[] = {
        // Values themselves never count, booleans are one kind.
        {R"({"s":"a","n":1,"b":true,"z":null,"o":{"x":1},"a":[1,"x",false]})",
         R"({"a":[2,"y",true],"o":{"x":2.5},"z":null,"b":false,"n":-7,"s":"other"})", true, ""},
        {R"({"a":"s","b":1})", R"({"a":1,"c":1})", false,
         "root: \"a\" field type mismatch: kStringType vs kNumberType\n"
         "root: json2 doesn't contain \"b\" field"},
        {R"({"a":1})", R"({"a":1,"b":2})", false,
         "root: json1 and json2 have different members count"},
        {R"({"x":[1,2]})", R"({"x":[1]})", false, "root->x: different members count"},
        {R"({"x":["s"]})", R"({"x":[1]})", false,
         "root->x: root->x->arrMember(0) type mismatch: kStringType vs kNumberType"},
        {R"({"o":{"p":{"q":[1,{"r":"s"}]}}})", R"({"o":{"p":{"q":[1,{"r":null}]}}})", false,
         "root->o->p->q->arrMember(1): \"r\" field type mismatch: kStringType vs kNullType"},
        {R"({"x":[[1],[true]]})", R"({"x":[[1,2],[{}]]})", false,
         "root->x->arrMember(0): different members count\n"
         "root->x->arrMember(1): root->x->arrMember(1)->arrMember(0) type mismatch: kTrueType vs "
         "kObjectType"},
        {R"({"b":true})", R"({"b":"true"})", false,
         "root: \"b\" field type mismatch: kTrueType vs kStringType"},
        {R"({"o":{}})", R"({"o":[]})", false,
         "root: \"o\" field type mismatch: kObjectType vs kArrayType"},
        {R"({"n":null})", R"({"n":{}})", false,
         "root: \"n\" field type mismatch: kNullType vs kObjectType"},
        {R"({})", R"({})", true, ""},
    };
    for (const auto &r : rows) {
        const auto a = parse(r.json1);
        const auto b = parse(r.json2);
        std::string report;
        EXPECT_EQ(CompareJson(a, b, report), r.equal) << r.json1 << " / " << r.json2;
        EXPECT_EQ(report, r.report) << r.json1 << " / " << r.json2;
    }
}

TEST(JsonCompare, ReportIsAppendedNotCleared)
{
    const auto a = parse(R"({"a":1})");
    const auto b = parse(R"({"a":"x"})");
    // A non-empty report gets a newline before each added line. An equal comparison leaves the
    // report untouched.
    std::string report = "before";
    EXPECT_FALSE(CompareJson(a, b, report));
    EXPECT_EQ(report, "before\nroot: \"a\" field type mismatch: kNumberType vs kStringType");
    std::string same = "kept";
    EXPECT_TRUE(CompareJson(a, a, same));
    EXPECT_EQ(same, "kept");
}

TEST(JsonCompare, ParseErrorReplacesReport)
{
    const auto good = parse(R"({"a":1})");
    const auto bad = parse(R"({"a":)");
    // A parse error on either side replaces the whole report instead of appending to it.
    std::string report = "old text";
    EXPECT_FALSE(CompareJson(good, bad, report));
    EXPECT_EQ(report, "json1 or json2 contain parsing error");
    report = "x";
    EXPECT_FALSE(CompareJson(bad, good, report));
    EXPECT_EQ(report, "json1 or json2 contain parsing error");
}

TEST(JsonCompare, RootsThatAreNotObjectsAreReportedNotRead)
{
    const auto arr = parse("[1,2]");
    const auto obj = parse(R"({"a":1})");
    std::string report;
    // The root types are compared first, so an array root stops the walk with a single line.
    EXPECT_FALSE(CompareJson(arr, obj, report));
    EXPECT_EQ(report, "root: root type mismatch: kArrayType vs kObjectType");
}

TEST(JsonCompare, MemberNameUpToFirstNul)
{
    // json1's name is taken up to its first NUL, so "a\u0000b" looks for "a".
    const auto a = parse(R"({"a\u0000b":1})");
    const auto b = parse(R"({"a":2})");
    std::string report;
    EXPECT_TRUE(CompareJson(a, b, report)) << report;
}

TEST(JsonCompare, MergeTable)
{
    struct Row {
        const char *destination, *source;
        bool merged;
        const char *after;
    };
    // Arrays are appended, same-kind scalars are overwritten (int and double are both
    // kNumberType), new members go after existing ones, and objects merge recursively. A type
    // mismatch returns false but keeps earlier changes: in the second row x is already 5 when a
    // fails, and y is never reached.
    const Row rows[] = {
        {R"({"a":[1,2],"c":"old"})", R"({"a":[3],"b":{"x":1},"c":"new"})", true,
         R"({"a":[1,2,3],"c":"new","b":{"x":1}})"},
        {R"({"x":1,"a":false,"y":2})", R"({"x":5,"a":true,"y":7})", false,
         R"({"x":5,"a":false,"y":2})"},
        {R"({"a":1})", R"({})", true, R"({"a":1})"},
        {R"({"o":{"p":1,"q":[1]}})", R"({"o":{"q":[2],"r":null}})", true,
         R"({"o":{"p":1,"q":[1,2],"r":null}})"},
        {R"({"o":{"p":1}})", R"({"o":{"p":"s"}})", false, R"({"o":{"p":1}})"},
        {R"({"n":1})", R"({"n":2.5})", true, R"({"n":2.5})"},
        {R"({"n":null})", R"({"n":"s"})", false, R"({"n":null})"},
        {R"({"a":[1]})", R"({"a":[{"k":"v"}, [true]]})", true, R"({"a":[1,{"k":"v"},[true]]})"},
    };
    for (const auto &r : rows) {
        auto destination = parse(r.destination);
        rapidjson::Value sourceValue;
        {
            // The source lives in another document that goes before the check:
            // the merge must have copied everything it took.
            auto source = parse(r.source);
            EXPECT_EQ(MergeJson(destination, source, destination.GetAllocator()), r.merged)
                << r.destination << " <- " << r.source;
        }
        EXPECT_EQ(compact(destination), r.after) << r.destination << " <- " << r.source;
    }
}

TEST(JsonCompare, MergeRefusesNonObjects)
{
    auto destination = parse("[1]");
    const auto source = parse(R"({"a":1})");
    // A non-object destination is refused and left unchanged.
    EXPECT_FALSE(MergeJson(destination, source, destination.GetAllocator()));
    EXPECT_EQ(compact(destination), "[1]");
}

TEST(JsonCompare, MakeJsonDocumentCopiesKeyAndValue)
{
    rapidjson::Document document;
    {
        std::string key = "k";
        std::string value = "v";
        document = MakeJsonDocument(key, value.c_str());
        // Had MakeJsonDocument only referenced the caller's strings, these overwrites would show
        // up in the document.
        key.assign(64, 'X'); // reuse the caller's storage
        value.assign(64, 'Y');
    }
    ASSERT_TRUE(document.IsObject());
    ASSERT_EQ(document.MemberCount(), 1u);
    EXPECT_STREQ(document.MemberBegin()->name.GetString(), "k");
    ASSERT_TRUE(document["k"].IsString());
    EXPECT_STREQ(document["k"].GetString(), "v");
    EXPECT_EQ(compact(document), R"({"k":"v"})");
}
