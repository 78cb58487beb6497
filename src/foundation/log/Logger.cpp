/*
 * Writes log records to one time-stamped file per run. Each record is composed into the pending
 * buffer, and drain() pushes as much of it as the stream takes. Text that cannot be written stays
 * in the buffer and is tried again on the next write. The buffer is trimmed from its oldest end
 * once it grows past maxPendingBytes.
 */
#include "foundation/log/Logger.h"

#include <ctime>
#include <iomanip>
#include <sstream>

namespace utils {

Logger &Logger::instance()
{
    static Logger logger;
    return logger;
}

const char *Logger::levelName(int level)
{
    switch (level) {
    case Debug: return "DEBUG";
    case Warning: return "WARNING";
    case Error:
    // Critical shares Error's name, so both levels read "ERROR" in the file; any other number
    // gives "UNDEFINED".
    case Critical: return "ERROR";
    default: return "UNDEFINED";
    }
}

std::string Logger::timestamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    // strftime returns 0 when the text does not fit, which would give an empty stamp; 32 bytes
    // holds the 19 characters of this format.
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d.%H-%M-%S", &local);
    return std::string(buf, n);
}

std::string Logger::makeLogFilePath(const std::string &directory)
{
    return directory + "/" + timestamp() + "-logs.txt";
}

void Logger::writePrefix(std::ostream &out, int level)
{
    // The level name is left-aligned and padded to 20 columns; setw applies to that one field
    // only, and std::right puts the stream back.
    out << "[" << timestamp() << "] " << std::left << std::setw(20) << levelName(level)
        << std::right << " ";
}

void Logger::open(const std::string &directory, std::ios_base::openmode mode)
{
    logFilePath = makeLogFilePath(directory);
    if (file.is_open())
        file.close();
    // Plain output mode would empty a log that another start in the same second
    // is writing; append instead so both keep their records.
    if ((mode & std::ios_base::out) && !(mode & std::ios_base::in))
        mode |= std::ios_base::app;
    // Truncation is removed from every mode, so "in|out|trunc" becomes "in|out" and an existing
    // file keeps its contents.
    mode &= ~std::ios_base::trunc;
    file.open(logFilePath, mode);
    // clear() drops the error flags left by an earlier failed open or close, so later writes are
    // not skipped.
    if (file.is_open())
        file.clear();
    else
        file.setstate(std::ios_base::failbit);
}

bool Logger::isOpen() const
{
    return file.is_open();
}

void Logger::close()
{
    file.close();
}

void Logger::reopen(const std::string &directory, std::ios_base::openmode mode)
{
    close();
    open(directory, mode);
}

void Logger::drain()
{
    // Text written while no file is open waits in pending and reaches the file on the first
    // write() after open().
    if (!file.is_open() || pending.empty())
        return;
    // A stream that failed earlier (disk full, say) is tried again.
    file.clear();
    // sputn writes into the stream buffer directly; a short write erases only what was taken and
    // keeps the rest for the next call.
    std::streamsize taken = file.rdbuf()->sputn(pending.data(), static_cast<std::streamsize>(pending.size()));
    if (taken > 0)
        pending.erase(0, static_cast<std::size_t>(taken));
    file.flush();
}

void Logger::write(std::string_view message, int level, int line, std::string_view fileName,
                   std::string_view fileStem, std::string_view functionName)
{
    std::ostringstream record;
    writePrefix(record, level);
    record << fileName << ":" << line << ": " << fileStem << "::" << functionName << ": "
           << message << "\n";
    pending += record.str();
    drain();
    if (pending.size() > maxPendingBytes) {
        // Keep the newest text, cut at a record boundary where one exists.
        std::size_t cut = pending.size() - maxPendingBytes;
        std::size_t nl = pending.find('\n', cut);
        // For example, 300 bytes over the limit cuts at the first newline at or after byte 300;
        // with no newline there, exactly 300 bytes go.
        pending.erase(0, nl == std::string::npos ? cut : nl + 1);
    }
}

} // namespace utils
