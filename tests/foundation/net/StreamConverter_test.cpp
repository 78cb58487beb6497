// Byte converters and the datagram form of the loopback channel.
#include "foundation/net/ByteStream.h"
#include "foundation/net/IpcChannel.h"
#include "foundation/net/IpcProtocol.h"
#include "foundation/net/StreamConverter.h"
#include "rig/ThrownText.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

using utils::io::ByteStream;
using utils::io::__details::StreamConverter;
using testsupport::thrownText;

namespace {

// Copies the string's bytes into a vector, embedded NULs included, because the converters read
// from a char vector.
std::vector<char> bytesOf(const std::string &s)
{
    return std::vector<char>(s.begin(), s.end());
}

// Encodes v as 8 bytes, least significant first, in the converters' length-prefix form. For
// example, le64(300) gives 0x2C 0x01 followed by six zero bytes.
std::string le64(std::uint64_t v)
{
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i, v >>= 8)
        out[i] = static_cast<char>(v & 0xFF);
    return out;
}

// Wraps the part of the stream that has been written, up to its position, in a string so gtest can
// compare the bytes and print them.
std::string written(const ByteStream &s)
{
    return std::string(s.written().data(), s.written().size());
}

// The converters' size error text. It begins with the converter's typeid name, which each compiler
// spells its own way, so the expected text is built the same way instead of being written out.
template <typename Converter>
std::string brokenSizeText()
{
    return std::string(typeid(Converter).name()) +
           "::Deserialize:Attempt to De-serialize object from the buffer with broken size";
}

} // namespace

// A stream made with a size holds that many zero bytes and has written nothing. A stream made from
// a span holds bytes of its own.
TEST(ByteStream, WritingStreamStartsWithZeroBytesAndReadingStreamCopies)
{
    ByteStream w(5);
    EXPECT_EQ(w.position(), 0u);
    EXPECT_EQ(w.bytes(), std::vector<char>(5, '\0'));
    EXPECT_EQ(w.written().size(), 0u);

    std::string received = "abc";
    ByteStream r(zr::span<const char>(received.data(), received.size()));
    // Changing the source after construction must not show up in r, which proves r copied the
    // bytes.
    received[0] = 'x';
    EXPECT_EQ(r.position(), 0u);
    EXPECT_EQ(r.bytes(), bytesOf("abc"));
}

// Strings, vectors and spans are written as an 8-byte little-endian length followed by their raw
// bytes, and a signed char as one byte. The 300-byte payload gets the prefix 2C 01 00..., -2 is
// written as 0xFE, and the empty string adds only le64(0).
TEST(StreamConverter, SerializesLengthPrefixedLittleEndianAndAdvances)
{
    ByteStream s(0);
    StreamConverter<std::string>::Serialize(s, "KVRS");
    StreamConverter<std::vector<char>>::Serialize(s, bytesOf("xy"));
    const std::string payload(300, 'p');
    StreamConverter<zr::span<char>>::Serialize(s, zr::span<const char>(payload.data(), payload.size()));
    StreamConverter<signed char>::Serialize(s, static_cast<signed char>(-2));
    StreamConverter<std::string>::Serialize(s, "");
    const std::string expected = le64(4) + "KVRS" + le64(2) + "xy" + std::string("\x2c\x01\0\0\0\0\0\0", 8) +
                                 payload + "\xfe" + le64(0);
    EXPECT_EQ(written(s), expected);
    // The position ends at the total written: 8+4 + 8+2 + 8+300 + 1 + 8 = 339.
    EXPECT_EQ(s.position(), expected.size());
    EXPECT_EQ(s.bytes().size(), expected.size());
}

TEST(StreamConverter, SerializeResizesToExactlyPositionPlusEncodedSize)
{
    // Space beyond the position is cut off, a gap before it stays zero.
    ByteStream s(40);
    // Writing "ab" at position 0 leaves 8+2 = 10 bytes, although the stream began with 40.
    StreamConverter<std::string>::Serialize(s, "ab");
    EXPECT_EQ(s.bytes().size(), 10u);
    // Moving the position past the end and writing one byte grows the stream to 13 and zero-fills
    // bytes 10 and 11.
    s.setPosition(12);
    StreamConverter<signed char>::Serialize(s, 7);
    EXPECT_EQ(s.bytes().size(), 13u);
    EXPECT_EQ(s.bytes()[10], '\0');
    EXPECT_EQ(s.bytes()[11], '\0');
    EXPECT_EQ(s.bytes()[12], 7);
}

// Deserialize returns the number of bytes it consumed. At offset 2 that is le64(3)+"abc" = 11; at
// 13, le64(0) = 8, which also empties "junk"; at 21, one byte.
TEST(StreamConverter, DeserializesAtOffsetAndReportsBytesTaken)
{
    const std::vector<char> bytes = bytesOf("??" + le64(3) + "abc" + le64(0) + "\x05" + "tail");
    std::string name = "old";
    EXPECT_EQ(StreamConverter<std::string>::Deserialize(bytes, 2, name), 11u);
    EXPECT_EQ(name, "abc");
    std::vector<char> empty = bytesOf("junk");
    EXPECT_EQ(StreamConverter<std::vector<char>>::Deserialize(bytes, 13, empty), 8u);
    EXPECT_TRUE(empty.empty());
    signed char code = 0;
    EXPECT_EQ(StreamConverter<signed char>::Deserialize(bytes, 21, code), 1u);
    EXPECT_EQ(code, 5);
}

// Each bad layout must give the same size error from all three length-prefixed converters. Some
// cases have too few bytes for the prefix or an offset past the end. In others the length exceeds
// what follows: 4 against 3 bytes, ~0, which must not wrap when added to the offset, and 2 with
// only "a" left after offset 1.
TEST(StreamConverter, BrokenSizeIsReportedForEveryLengthPrefixedType)
{
    struct Case {
        const char *what;
        std::string bytes;
        std::uint64_t offset;
    };
    const Case cases[] = {
        {"empty buffer", "", 0},
        {"fewer than 8 bytes", std::string(7, '\0'), 0},
        {"offset leaves fewer than 8", le64(0), 1},
        {"offset beyond the end", le64(0), 100},
        {"length one beyond the data", le64(4) + "abc", 0},
        {"huge length", le64(~0ull) + "abc", 0},
        {"length just beyond after offset", "x" + le64(2) + "a", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<char> bytes = bytesOf(c.bytes);
        std::string s;
        EXPECT_EQ(thrownText<std::runtime_error>(
                      [&] { StreamConverter<std::string>::Deserialize(bytes, c.offset, s); }),
                  brokenSizeText<StreamConverter<std::string>>());
        std::vector<char> v;
        EXPECT_EQ(thrownText<std::runtime_error>(
                      [&] { StreamConverter<std::vector<char>>::Deserialize(bytes, c.offset, v); }),
                  brokenSizeText<StreamConverter<std::vector<char>>>());
        char storage[16];
        zr::span<char> sp(storage, sizeof storage);
        EXPECT_EQ(thrownText<std::runtime_error>(
                      [&] { StreamConverter<zr::span<char>>::Deserialize(bytes, c.offset, sp); }),
                  brokenSizeText<StreamConverter<zr::span<char>>>());
    }
    // The one-byte converter reports the same error for an empty buffer and for an offset equal to
    // the size.
    signed char code;
    EXPECT_EQ(thrownText<std::runtime_error>([&] { StreamConverter<signed char>::Deserialize({}, 0, code); }),
              brokenSizeText<StreamConverter<signed char>>());
    EXPECT_EQ(thrownText<std::runtime_error>([&] { StreamConverter<signed char>::Deserialize(bytesOf("a"), 1, code); }),
              brokenSizeText<StreamConverter<signed char>>());
}

// Reading into a span fills the caller's storage without resizing it and returns 8+3 = 11. The
// storage past the data keeps its dots. A span shorter than the length, 2 against 3, is refused,
// and both sizes are named.
TEST(StreamConverter, SpanReadingFillsCallerStorageAndRejectsSmallerSpan)
{
    const std::vector<char> bytes = bytesOf(le64(3) + "xyz");
    char storage[5] = {'.', '.', '.', '.', '.'};
    zr::span<char> big(storage, 5);
    EXPECT_EQ(StreamConverter<zr::span<char>>::Deserialize(bytes, 0, big), 11u);
    EXPECT_EQ(std::string(storage, 5), "xyz..");
    EXPECT_EQ(big.size(), 5u);

    zr::span<char> small(storage, 2);
    EXPECT_EQ(thrownText<std::runtime_error>([&] { StreamConverter<zr::span<char>>::Deserialize(bytes, 0, small); }),
              std::string(typeid(StreamConverter<zr::span<char>>).name()) +
                  "::Deserialize:Could not De-serialize object from the buffer to smaller span. "
                  "Expected span_size=3, buf provided span_size=2");
}

// A datagram is the name as a length-prefixed string, then the payload as length-prefixed bytes.
// The 18-character name gives a 0x12 prefix, so the restart datagram takes 8+18 + 8+1 = 35 bytes,
// and the close datagram with no payload takes 34.
TEST(IpcDatagram, RestartCommandIsThirtyFiveBytes)
{
    const signed char restart = 3;
    ByteStream s = IpcChannel::Datagram::encode("KVRS_STATE_CHANGED",
                                                zr::span<const char>(reinterpret_cast<const char *>(&restart), 1));
    EXPECT_EQ(written(s), std::string("\x12\0\0\0\0\0\0\0", 8) + "KVRS_STATE_CHANGED" +
                              std::string("\x01\0\0\0\0\0\0\0\x03", 9));
    ByteStream close = IpcChannel::Datagram::encode("ROOM_MANAGER_CLOSE", {});
    EXPECT_EQ(written(close).size(), 34u);
}

TEST(IpcDatagram, DecodeIgnoresTrailingBytesAndRejectsShortData)
{
    // Decoding stops after the payload's 2 bytes, and whatever follows is not read.
    auto d = IpcChannel::Datagram::decode(bytesOf(le64(4) + "NAME" + le64(2) + "pp" + "trailing"));
    EXPECT_EQ(d.name, "NAME");
    EXPECT_EQ(std::string(d.payload.begin(), d.payload.end()), "pp");

    // The wake-up datagram of a stopping channel is too short to decode.
    EXPECT_EQ(thrownText<std::runtime_error>([] { IpcChannel::Datagram::decode(bytesOf(std::string(
                  ipc_protocol::wakeUpDatagram, sizeof ipc_protocol::wakeUpDatagram))); }),
              brokenSizeText<StreamConverter<std::string>>());
    // A name without a payload length field.
    EXPECT_EQ(thrownText<std::runtime_error>([] { IpcChannel::Datagram::decode(bytesOf(le64(1) + "N")); }),
              brokenSizeText<StreamConverter<std::vector<char>>>());
    // The payload prefix says 5 but only 4 bytes remain, so the vector converter rejects it.
    EXPECT_EQ(thrownText<std::runtime_error>(
                  [] { IpcChannel::Datagram::decode(bytesOf(le64(1) + "N" + le64(5) + "abcd")); }),
              brokenSizeText<StreamConverter<std::vector<char>>>());
}
