#include "rig/StandInJournal.h"

#include "rig/TestSupport.h"

#include <sstream>

namespace testsupport {

namespace {

// Keeps empty fields: "a\t\tb" gives {"a", "", "b"}, and an empty line gives one empty string.
std::vector<std::string> splitTabs(const std::string &line)
{
    std::vector<std::string> parts;
    std::string::size_type begin = 0;
    for (;;) {
        auto end = line.find('\t', begin);
        parts.push_back(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return parts;
}

} // namespace

std::vector<JournalEntry> readJournal(const std::string &path)
{
    std::vector<JournalEntry> entries;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> parts = splitTabs(line);
        // Lines with fewer than four fields are skipped; a non-numeric time or pid makes stoll or
        // stol throw.
        if (parts.size() < 4)
            continue;
        JournalEntry e;
        e.ns = std::stoll(parts[0]);
        e.event = parts[1];
        e.role = parts[2];
        e.pid = static_cast<pid_t>(std::stol(parts[3]));
        e.fields.assign(parts.begin() + 4, parts.end());
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<JournalEntry> readJournal(const std::string &path, const std::string &event,
                                      const std::string &role)
{
    std::vector<JournalEntry> result;
    for (JournalEntry &e : readJournal(path))
        if (e.event == event && e.role == role)
            result.push_back(std::move(e));
    return result;
}

} // namespace testsupport
