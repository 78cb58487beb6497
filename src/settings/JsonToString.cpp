#include "settings/JsonToString.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

std::string JsonToString(const rapidjson::Value &value, bool pretty)
{
    rapidjson::StringBuffer buffer(nullptr, 256);
    // A writer that stops (NaN or infinity) leaves what it wrote so far.
    if (pretty) {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent(' ', 4);
        value.Accept(writer);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        value.Accept(writer);
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}
