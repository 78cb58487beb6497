// Application logger: one process-wide text log per run, one flushed line per
// record, with level, source file, line and function of the writer.
#pragma once

#include <filesystem>
#include <fstream>
#include <ios>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace utils {

class Logger {
public:
    enum Level : int { Debug = 1, Warning = 2, Error = 3, Critical = 4 };

    // Text held while no file takes it is cut to this many bytes (oldest first).
    static constexpr std::size_t maxPendingBytes = 4u << 20;

    static Logger &instance();

    // Opens a new time-stamped file in the directory. An existing file of the
    // same name (two starts in one second) is appended to, never emptied.
    void open(const std::string &directory, std::ios_base::openmode mode);
    bool isOpen() const;
    void close();
    void reopen(const std::string &directory, std::ios_base::openmode mode);

    void write(std::string_view message, int level, int line, std::string_view fileName,
               std::string_view fileStem, std::string_view functionName);

    static void writePrefix(std::ostream &out, int level);
    static std::string timestamp();
    static std::string makeLogFilePath(const std::string &directory);
    static const char *levelName(int level);

    const std::filesystem::path &path() const { return logFilePath; }
    std::mutex &lock() { return mutex; }

    Logger() = default;
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

private:
    void drain();

    std::filesystem::path logFilePath;
    std::fstream file;
    std::string pending;
    std::mutex mutex;
};

namespace logging_detail {

constexpr std::string_view baseName(std::string_view path)
{
    auto pos = path.find_last_of('/');
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

constexpr std::string_view stemOf(std::string_view name)
{
    auto pos = name.find_last_of('.');
    return pos == std::string_view::npos || pos == 0 ? name : name.substr(0, pos);
}

inline void log(int level, std::string_view message, std::string_view file, int line,
                std::string_view function)
{
    Logger &logger = Logger::instance();
    std::lock_guard<std::mutex> guard(logger.lock());
    const std::string_view name = baseName(file);
    logger.write(message, level, line, name, stemOf(name), function);
}

} // namespace logging_detail
} // namespace utils

// The log statement: composes nothing itself, the caller builds the message.
#define KV_LOG(level, message) \
    ::utils::logging_detail::log((level), (message), __FILE__, __LINE__, __func__)
#define LOG_DEBUG(message) KV_LOG(::utils::Logger::Debug, message)
#define LOG_WARNING(message) KV_LOG(::utils::Logger::Warning, message)
#define LOG_ERROR(message) KV_LOG(::utils::Logger::Error, message)
#define LOG_CRITICAL(message) KV_LOG(::utils::Logger::Critical, message)
