#include "manager/crash/ZR_CrashHandler.h"

#include "foundation/log/Logger.h"
#include "settings/ProgramPaths.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The folder itself is made owner-only (dumps hold the process's memory);
// missing parents are made as usual. Any failure gives false.
bool createDumpFolder(const fs::path &folder)
{
    try {
        std::error_code ec;
        if (!fs::exists(fs::status(folder, ec))) {
            fs::path leaf = folder;
            while (!leaf.has_filename() && leaf.has_relative_path())
                leaf = leaf.parent_path();
            if (leaf.has_parent_path() && leaf.parent_path() != leaf)
                CreateDirectoryIfMissing(leaf.parent_path());
            ::mkdir(leaf.c_str(), 0700);
        }
        return CreateDirectoryIfMissing(folder);
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

CrashHandler::CrashHandler(fs::path dumpFolder) : folder(std::move(dumpFolder))
{
    if (createDumpFolder(folder))
        LOG_DEBUG("CrashHandler: will write crash dumps to " + folder.string());
    else
        KV_LOG(4, "CrashHandler: can't create folder for crashlogs " + folder.string());
}
