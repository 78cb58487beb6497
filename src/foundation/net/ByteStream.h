// utils::io::ByteStream: the byte buffer on which the stream converters work.
// A stream for writing starts with n zero bytes at position 0; what has been
// written is the first position() bytes. A stream for reading holds a copy of
// the received bytes, position 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/text/Span.h"

namespace utils {
namespace io {

class ByteStream {
public:
    explicit ByteStream(std::size_t initialSize = 0);
    explicit ByteStream(zr::span<const char> received);

    std::uint64_t position() const { return pos; }
    void setPosition(std::uint64_t position) { pos = position; }
    std::vector<char> &bytes() { return buffer; }
    const std::vector<char> &bytes() const { return buffer; }
    // The bytes written so far.
    zr::span<const char> written() const;

private:
    std::uint64_t pos = 0;
    std::vector<char> buffer;
};

} // namespace io
} // namespace utils
