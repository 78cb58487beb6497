#include "LogRecords.h"

#include <algorithm>
#include <mutex>

#include "foundation/log/ZRLog.h"

namespace x11test {

namespace {
std::mutex recordsMutex;
std::vector<std::string> records;

bool endsWith(const std::string &line, const std::string &text)
{
    std::string trimmed = line;
    while (!trimmed.empty() && trimmed.back() == '\n')
        trimmed.pop_back();
    return trimmed.size() >= text.size() && trimmed.compare(trimmed.size() - text.size(), text.size(), text) == 0;
}
} // namespace

LogRecords::LogRecords() : m_savedMask(getLogModulesMask())
{
    clear();
    getLogModulesMask() |= static_cast<uint64_t>(ZRLogModule::QTCORE) | static_cast<uint64_t>(ZRLogModule::PRODUCT);
    ZRLog::init(false, nullptr, [](const char *line) {
        std::lock_guard<std::mutex> lock(recordsMutex);
        records.emplace_back(line);
    });
}

LogRecords::~LogRecords()
{
    ZRLog::init(false, nullptr, nullptr);
    getLogModulesMask() = m_savedMask;
}

std::vector<std::string> LogRecords::lines() const
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    return records;
}

bool LogRecords::has(const std::string &text) const
{
    return count(text) > 0;
}

int LogRecords::count(const std::string &text) const
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    return static_cast<int>(
        std::count_if(records.begin(), records.end(), [&](const std::string &line) { return endsWith(line, text); }));
}

void LogRecords::clear()
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    records.clear();
}

} // namespace x11test
