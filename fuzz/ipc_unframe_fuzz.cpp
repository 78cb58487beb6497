// Feeds arbitrary bytes to the loopback channel's unframer, as a received
// datagram would arrive: it must either decode within the bytes or throw
// std::runtime_error, never read outside them or allocate what a length
// field claims. Decoded messages must frame back to the bytes they came from.
#include "foundation/net/IpcChannel.h"
#include "foundation/net/StreamConverter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

using utils::io::__details::StreamConverter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<char> bytes(reinterpret_cast<const char *>(data), reinterpret_cast<const char *>(data) + size);
    try {
        const IpcChannel::Datagram d = IpcChannel::Datagram::decode(bytes);
        const utils::io::ByteStream framed = IpcChannel::Datagram::encode(
            d.name, zr::span<const char>(d.payload.data(), d.payload.size()));
        const zr::span<const char> out = framed.written();
        // The framed form is a prefix of the input (trailing bytes are ignored).
        if (out.size() > size || std::memcmp(out.data(), data, out.size()) != 0)
            std::abort();
    } catch (const std::runtime_error &) {
    }

    // The other readers at every small offset.
    for (std::uint64_t offset = 0; offset < 3; ++offset) {
        try {
            char storage[64];
            zr::span<char> span(storage, sizeof storage);
            const std::uint64_t taken = StreamConverter<zr::span<char>>::Deserialize(bytes, offset, span);
            if (taken < 8 || offset + taken > size)
                std::abort();
        } catch (const std::runtime_error &) {
        }
        try {
            signed char code;
            StreamConverter<signed char>::Deserialize(bytes, offset, code);
        } catch (const std::runtime_error &) {
        }
    }
    return 0;
}
