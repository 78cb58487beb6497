// Text of a JSON value: compact, or pretty-printed with four spaces per level.
#pragma once

#include <string>

#include <rapidjson/document.h>

std::string JsonToString(const rapidjson::Value &value, bool pretty);
