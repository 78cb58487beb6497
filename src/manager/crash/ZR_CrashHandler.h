// Platform-neutral part of the room manager's crash handler: the dump folder,
// created (owner-only) and announced in the log when the handler is built.
// Only a base: its destructor is protected so that the handler is always
// owned, and destroyed, through its complete platform type.
#pragma once

#include <filesystem>

class CrashHandler {
public:
    explicit CrashHandler(std::filesystem::path dumpFolder);
    CrashHandler(const CrashHandler &) = delete;
    CrashHandler &operator=(const CrashHandler &) = delete;

    const std::filesystem::path &dumpFolder() const { return folder; }

protected:
    ~CrashHandler() = default;

private:
    std::filesystem::path folder;
};
