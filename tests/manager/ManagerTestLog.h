// The application log of a manager test: opened in a fresh folder for the
// test's life, read back as records split into level, function and message.
#pragma once

#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "rig/LogCapture.h"

namespace managertest {

struct Record {
    std::string level;
    std::string file;
    std::string function;
    std::string message;
};

class ManagerTestLog : public testsupport::LogCapture {
public:
    // One entry per record: "[time] LEVEL file:line: stem::function: message".
    std::vector<Record> records()
    {
        static const std::regex head(R"(\[[^\]]{19}\] ([A-Z]+) +([^:]+):\d+: [^:]+::([^:]+(?:\(\))?): (.*))");
        std::vector<Record> out;
        std::istringstream in(text());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_match(line, m, head))
                out.push_back({m[1].str(), m[2].str(), m[3].str(), m[4].str()});
            else if (!out.empty())
                out.back().message += "\n" + line;
        }
        return out;
    }

    // The records with this message.
    std::vector<Record> withMessage(const std::string &message)
    {
        std::vector<Record> out;
        for (Record &r : records())
            if (r.message == message)
                out.push_back(r);
        return out;
    }
};

} // namespace managertest
