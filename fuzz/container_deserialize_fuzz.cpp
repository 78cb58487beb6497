// Feeds outside bytes to ZRContainer::deserialize; whatever it accepts must
// walk, look up, copy and serialise back to the same entry area.
#include "foundation/files/ZRContainer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZRContainer c;
    if (!c.deserialize(data, size))
        return 0;

    std::uint32_t walked = 0;
    for (auto e : c) {
        ++walked;
        std::uint32_t n = 0;
        const void *v = c.findValue(e.nameLength(), e.name(), e.type(), n);
        if (!v)
            std::abort();
        if (e.type() == ZR_CNT_STRING_VT) {
            std::string s;
            if (!c.getString(e.nameLength(), e.name(), s))
                std::abort();
        }
    }
    if (walked != c.entryCount())
        std::abort();

    ZRContainer copy;
    c.copyEntriesTo(copy);

    ZRByteBuffer buffer;
    if (!c.serializeTo(buffer))
        std::abort();
    ZRContainer back;
    if (!back.deserialize(buffer.data(), buffer.size()))
        std::abort();
    if (back.size() != c.size() || back.entryCount() != c.entryCount() ||
        (c.size() > 0 &&
         std::memcmp(back.data(), c.data(), c.size()) != 0))
        std::abort();

    if (c.entryCount() > 0) {
        const auto first = *c.begin();
        c.removeValue(first.nameLength(), first.name());
    }
    return 0;
}
