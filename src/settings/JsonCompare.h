// Structural comparison of JSON documents with a readable report of every
// difference, merging of one JSON object into another, and one-member
// documents.
#pragma once

#include <rapidjson/document.h>

#include <string>

// Name of a RapidJSON type number ("kNullType" ... "kNumberType"), else "unknown".
std::string GetJsonTypeName(int type);

// Compares member counts, names, array lengths and value kinds (never the
// values). Each difference appends one line "<path>: <message>" to report,
// separated from earlier text by a line feed. True when nothing differs.
bool CompareJson(const rapidjson::Document &json1, const rapidjson::Document &json2,
                 std::string &report);
bool CompareJsonObjects(const rapidjson::Value &json1, const rapidjson::Value &json2,
                        const std::string &path, std::string &report);
bool CompareJsonArrays(const rapidjson::Value &json1, const rapidjson::Value &json2,
                       const std::string &path, std::string &report);

// Merges the members of source into destination (both objects): new members
// are appended, arrays are concatenated, objects merged, other values
// replaced. False at the first member whose type differs (what was merged
// before stays merged).
bool MergeJson(rapidjson::Value &destination, const rapidjson::Value &source,
               rapidjson::Document::AllocatorType &allocator);

// A document whose root object holds the one member key: value (both copied).
rapidjson::Document MakeJsonDocument(const std::string &key, const char *value);
