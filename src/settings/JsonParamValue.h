// One JSON parameter held as text with its descriptor: the text is checked
// against the rules of the descriptor's type code when the value is built,
// and typed getters turn it into a string, boolean, integer, float, JSON
// document, list of strings or list of objects. ReadJsonParams collects the
// values of a parsed JSON object.
#pragma once

#include "settings/JsonParam.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <rapidjson/document.h>

class JsonParamValue {
public:
    // No text yet: not valid, error "uninitialized".
    explicit JsonParamValue(const JsonParam &param);
    // Checks the text; the outcome is in isValid() and getError(), nothing is thrown.
    JsonParamValue(const JsonParam &param, std::string text);

    JsonParam getParam() const;
    bool isValid() const { return valid; }
    std::string getError() const { return error; }
    const std::string &getValue() const { return value; }

    // Each getter gives its failure value (empty, false, -1) unless the value
    // is valid and of the getter's type.
    std::string getString() const;
    bool getBool() const;
    std::int64_t getInt() const;
    // -1.0 also for a text too small in magnitude for a float.
    float getFloat() const;
    // The parsed text; an empty (null) document on any failure.
    rapidjson::Document getObject() const;
    std::list<std::string> getStringArray() const;
    // The element objects; every pointer shares the one document parsed by
    // this call, which lives as long as any of them.
    std::list<std::shared_ptr<rapidjson::Value>> getObjectArray() const;

private:
    void check();
    bool checkInt();
    bool checkFloat();
    bool checkArray();
    bool fail(const char *message);

    JsonParamType type;
    std::string name;
    bool necessary;
    std::string value;
    bool valid = false;
    std::string error = "uninitialized";
};

// Validates the object against the descriptors (ValidateJsonParams), then
// appends one value per descriptor whose member is present, built from the
// member's text. False, with the error text replaced, at the first failure;
// the values appended before stay in the list.
bool ReadJsonParams(const rapidjson::Value &object, const std::list<JsonParam> &params,
                    std::list<JsonParamValue> &values, std::string &error);
