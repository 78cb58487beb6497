// The settings reader on arbitrary file content: it either throws one of its
// errors or yields records that write and read back to the same text.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "settings/SettingsFile.h"

namespace {

// A name of our own in TMPDIR (or /tmp); the file exists only during a run.
const std::string &scratchFile()
{
    static const std::string path = [] {
        const char *dir = std::getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/settings-fuzz-XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0)
            std::abort();
        close(fd);
        unlink(name.c_str());
        return name;
    }();
    return path;
}

void put(const std::string &path, const void *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
}

struct RemoveAtEnd {
    ~RemoveAtEnd() { unlink(scratchFile().c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = scratchFile();
    RemoveAtEnd remove;
    put(path, data, size);
    settings::RoomManagerSettings room;
    settings::WebManagerSettings web;
    try {
        DeserializeSettings(path, room, web);
    } catch (const std::runtime_error &) {
        return 0;
    }
    const std::string text = SettingsToText(room, web);
    put(path, text.data(), text.size());
    settings::RoomManagerSettings room2;
    settings::WebManagerSettings web2;
    DeserializeSettings(path, room2, web2);
    if (SettingsToText(room2, web2) != text)
        std::abort();
    return 0;
}
