/*
 * Builds byte buffers either as zero-filled space to write into or as a copy of received bytes,
 * and exposes the written prefix.
 */
#include "foundation/net/ByteStream.h"

namespace utils {
namespace io {

ByteStream::ByteStream(std::size_t initialSize) : buffer(initialSize, '\0') {}

ByteStream::ByteStream(zr::span<const char> received) : buffer(received.begin(), received.end()) {}

zr::span<const char> ByteStream::written() const
{
    // The position can pass the buffer's end, so it is clamped: position 12 over 8 bytes gives a
    // span of 8.
    std::size_t n = pos < buffer.size() ? static_cast<std::size_t>(pos) : buffer.size();
    return zr::span<const char>(buffer.data(), n);
}

} // namespace io
} // namespace utils
