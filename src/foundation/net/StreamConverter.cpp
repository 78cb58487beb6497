/*
 * Writes and reads the byte form of texts, byte vectors, spans and signed chars. A text, vector or
 * span is written as an 8-byte little-endian length followed by its bytes, at the stream's
 * position. The buffer is resized to end right after the value, and the position moves past it.
 * Each read checks the announced length against the bytes left after the offset before copying,
 * throws std::runtime_error when they do not cover it, and returns the count of bytes taken, field
 * included.
 */
#include "foundation/net/StreamConverter.h"

#include <cstring>
#include <stdexcept>
#include <typeinfo>

namespace utils {
namespace io {
namespace __details {

namespace {

// Width of the length field in bytes, on every path that writes or reads it.
constexpr std::uint64_t lengthFieldSize = 8;

// The message starts with the converter's typeid name, whose spelling depends on the compiler.
template <typename Converter>
[[noreturn]] void throwBrokenSize()
{
    throw std::runtime_error(std::string(typeid(Converter).name()) + "::" + "Deserialize" + ":" +
                             "Attempt to De-serialize object from the buffer with broken size");
}

// Writes the length-prefixed form of size bytes at the stream's position.
void writeLengthPrefixed(ByteStream &stream, const char *data, std::size_t size)
{
    // Example: five bytes at position 3 resize the buffer to 16, put 05 00 00 00 00 00 00 00 at
    // 3..10 and the data at 11..15, and leave the position at 16.
    std::vector<char> &buffer = stream.bytes();
    const std::uint64_t at = stream.position();
    buffer.resize(static_cast<std::size_t>(at + lengthFieldSize + size));
    std::uint64_t length = size;
    // Lowest byte first: each pass writes the low 8 bits and shifts the rest down.
    for (std::uint64_t i = 0; i < lengthFieldSize; ++i, length >>= 8)
        buffer[static_cast<std::size_t>(at + i)] = static_cast<char>(length & 0xFF);
    // A zero size skips memcpy, so an empty source's data pointer is never passed to it.
    if (size)
        std::memcpy(buffer.data() + at + lengthFieldSize, data, size);
    stream.setPosition(at + lengthFieldSize + size);
}

// Checks the length field at offset and returns the length it announces.
template <typename Converter>
std::uint64_t readLength(const std::vector<char> &bytes, std::uint64_t offset)
{
    const std::uint64_t total = bytes.size();
    // Zero when the offset lies at or past the end, so the next check throws instead of reading
    // outside the vector.
    const std::uint64_t rest = offset < total ? total - offset : 0;
    if (rest < lengthFieldSize)
        throwBrokenSize<Converter>();
    std::uint64_t length = 0;
    // Walks from the last field byte to the first, shifting left, which rebuilds the little-endian
    // value.
    for (std::uint64_t i = lengthFieldSize; i-- > 0;)
        length = (length << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset + i)]);
    // Compared with what follows the field rather than adding offset and length, so a huge
    // announced length cannot overflow. Example: 12 bytes at offset 0 leave 4 after the field; a
    // length of 5 throws.
    if (length > rest - lengthFieldSize)
        throwBrokenSize<Converter>();
    return length;
}

template <typename Converter, typename Container>
std::uint64_t readInto(const std::vector<char> &bytes, std::uint64_t offset, Container &out)
{
    const std::uint64_t length = readLength<Converter>(bytes, offset);
    const char *first = bytes.data() + offset + lengthFieldSize;
    // Replaces whatever out held before.
    out.assign(first, first + length);
    return lengthFieldSize + length;
}

} // namespace

void StreamConverter<std::string>::Serialize(ByteStream &stream, const std::string &value)
{
    writeLengthPrefixed(stream, value.data(), value.size());
}

std::uint64_t StreamConverter<std::string>::Deserialize(const std::vector<char> &bytes,
                                                        std::uint64_t offset, std::string &out)
{
    return readInto<StreamConverter<std::string>>(bytes, offset, out);
}

void StreamConverter<std::vector<char>>::Serialize(ByteStream &stream, const std::vector<char> &value)
{
    writeLengthPrefixed(stream, value.data(), value.size());
}

std::uint64_t StreamConverter<std::vector<char>>::Deserialize(const std::vector<char> &bytes,
                                                              std::uint64_t offset,
                                                              std::vector<char> &out)
{
    return readInto<StreamConverter<std::vector<char>>>(bytes, offset, out);
}

void StreamConverter<zr::span<char>>::Serialize(ByteStream &stream, zr::span<const char> value)
{
    writeLengthPrefixed(stream, value.data(), value.size());
}

std::uint64_t StreamConverter<zr::span<char>>::Deserialize(const std::vector<char> &bytes,
                                                           std::uint64_t offset, zr::span<char> &out)
{
    const std::uint64_t length = readLength<StreamConverter<zr::span<char>>>(bytes, offset);
    // The span is never resized: a longer value throws, and a shorter one overwrites only its
    // first `length` bytes.
    if (length > out.size())
        throw std::runtime_error(
            std::string(typeid(StreamConverter<zr::span<char>>).name()) + "::" + "Deserialize" + ":" +
            "Could not De-serialize object from the buffer to smaller span. Expected span_size=" +
            std::to_string(length) + ", buf provided span_size=" + std::to_string(out.size()));
    if (length)
        std::memcpy(out.data(), bytes.data() + offset + lengthFieldSize,
                    static_cast<std::size_t>(length));
    return lengthFieldSize + length;
}

void StreamConverter<signed char>::Serialize(ByteStream &stream, signed char value)
{
    std::vector<char> &buffer = stream.bytes();
    const std::uint64_t at = stream.position();
    // As with the longer values, the buffer ends right after the byte written.
    buffer.resize(static_cast<std::size_t>(at + 1));
    buffer[static_cast<std::size_t>(at)] = static_cast<char>(value);
    stream.setPosition(at + 1);
}

std::uint64_t StreamConverter<signed char>::Deserialize(const std::vector<char> &bytes,
                                                        std::uint64_t offset, signed char &out)
{
    // An offset at or past the end throws rather than reading outside the vector.
    if (offset >= bytes.size())
        throwBrokenSize<StreamConverter<signed char>>();
    out = static_cast<signed char>(bytes[static_cast<std::size_t>(offset)]);
    return 1;
}

} // namespace __details
} // namespace io
} // namespace utils
