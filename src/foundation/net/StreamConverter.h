// Byte serialisation of the values carried in loopback datagrams. Each
// StreamConverter<T> writes a value at a stream's position (Serialize) and
// reads one back at an offset of a byte vector (Deserialize, returning the
// number of bytes taken). Texts and byte vectors are an unsigned 64-bit
// little-endian length followed by the bytes; a signed char is one byte.
// Reading a value that does not fit into the bytes throws std::runtime_error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/net/ByteStream.h"
#include "foundation/text/Span.h"

namespace utils {
namespace io {
namespace __details {

template <typename T>
struct StreamConverter;

template <>
struct StreamConverter<std::string> {
    static void Serialize(ByteStream &stream, const std::string &value);
    static std::uint64_t Deserialize(const std::vector<char> &bytes, std::uint64_t offset,
                                     std::string &out);
};

template <>
struct StreamConverter<std::vector<char>> {
    static void Serialize(ByteStream &stream, const std::vector<char> &value);
    static std::uint64_t Deserialize(const std::vector<char> &bytes, std::uint64_t offset,
                                     std::vector<char> &out);
};

// Reading copies into the storage that the span views; the span keeps its size.
template <>
struct StreamConverter<zr::span<char>> {
    static void Serialize(ByteStream &stream, zr::span<const char> value);
    static std::uint64_t Deserialize(const std::vector<char> &bytes, std::uint64_t offset,
                                     zr::span<char> &out);
};

template <>
struct StreamConverter<signed char> {
    static void Serialize(ByteStream &stream, signed char value);
    static std::uint64_t Deserialize(const std::vector<char> &bytes, std::uint64_t offset,
                                     signed char &out);
};

} // namespace __details
} // namespace io
} // namespace utils
