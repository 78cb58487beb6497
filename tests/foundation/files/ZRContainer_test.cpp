#include "foundation/files/ZRContainer.h"
#include "foundation/log/ZRLog.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

bool add(ZRContainer &c, const std::string &name, int type, const void *value, std::size_t n = 0)
{
    return c.addValue(name.size(), name.data(), type, value, n);
}

bool addString(ZRContainer &c, const std::string &name, const std::string &value)
{
    return add(c, name, ZR_CNT_STRING_VT, value.data(), value.size());
}

std::string area(const ZRContainer &c)
{
    return std::string(c.data() ? c.data() : "", c.size());
}

std::vector<unsigned char> serialized(const ZRContainer &c)
{
    ZRByteBuffer buffer;
    EXPECT_TRUE(c.serializeTo(buffer));
    return std::vector<unsigned char>(buffer.data(), buffer.data() + buffer.size());
}

std::vector<unsigned char> fromHex(const std::string &hex)
{
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// One entry of every type, as in the golden bytes below.
ZRContainer sample()
{
    ZRContainer c;
    const unsigned char on = 1;
    const std::int32_t n = -5;
    const double pi = 3.5;
    const std::int64_t big = -(std::int64_t(1) << 40);
    const unsigned char blob[5] = {0, 1, 2, 3, 4};
    EXPECT_TRUE(add(c, "on", ZR_CNT_BOOL_VT, &on));
    EXPECT_TRUE(add(c, "n", ZR_CNT_INTEGER_VT, &n));
    EXPECT_TRUE(add(c, "pi", ZR_CNT_DOUBLE_VT, &pi));
    EXPECT_TRUE(addString(c, "s", "ab"));
    EXPECT_TRUE(add(c, "blob", ZR_CNT_BINARY_VT, blob, 5));
    EXPECT_TRUE(add(c, "big", ZR_CNT_INT64_VT, &big));
    return c;
}

std::uint64_t fnv1a(const std::vector<unsigned char> &bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

} // namespace

TEST(ZRContainer, StringEntryLayout)
{
    ZRContainer c;
    ASSERT_TRUE(addString(c, "x", "ab"));
    EXPECT_EQ(area(c), std::string("\x02x\x00\x03\x03\x00\x00\x00"
                                   "ab\x00",
                                   11));
    EXPECT_EQ(c.entryCount(), 1u);
    EXPECT_EQ(c.capacityBytes(), 1011u); // first allocation: need + 1000
}

TEST(ZRContainer, EmptyContainerSerialisesToFourZeroBytes)
{
    ZRContainer c;
    EXPECT_EQ(serialized(c), (std::vector<unsigned char>{0, 0, 0, 0}));
    std::size_t size = 0;
    EXPECT_TRUE(c.serialize(nullptr, size));
    EXPECT_EQ(size, 4u);
    ZRContainer d = sample();
    const unsigned char zero[4] = {0, 0, 0, 0};
    EXPECT_TRUE(d.deserialize(zero, 4));
    EXPECT_TRUE(d.isEmpty());
    EXPECT_FALSE(d.isValid());
}

TEST(ZRContainer, GoldenBytes)
{
    // Every value type, coded by the adaptive range coder.
    const ZRContainer c = sample();
    EXPECT_EQ(c.size(), 68u);
    const auto golden = fromHex("44000000038c5c3d7239339a055d9cefa4117ef0c8055db2bd354341f06b2446837383516a35"
                                "d1ee4edd2a4045182f7b6af600");
    EXPECT_EQ(serialized(c), golden);
    ZRContainer back;
    ASSERT_TRUE(back.deserialize(golden.data(), golden.size()));
    EXPECT_EQ(area(back), area(c));
    EXPECT_EQ(back.entryCount(), 6u);

    // A long area: the model halves its counts many times on the way.
    ZRContainer big;
    for (int i = 0; i < 3000; ++i) {
        char name[16]; // room for any int: the compiler cannot see that i stays below 10000
        std::snprintf(name, sizeof name, "k%03d", i);
        const std::int32_t v = i * 7;
        ASSERT_TRUE(add(big, name, ZR_CNT_INTEGER_VT, &v));
    }
    const auto bytes = serialized(big);
    EXPECT_EQ(big.size(), 35000u);
    EXPECT_EQ(bytes.size(), 19863u);
    EXPECT_EQ(fnv1a(bytes), 0x1080ed398d6f043cull);
}

TEST(ZRContainer, RoundTripsOfRandomAreas)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        ZRContainer c;
        const int entries = static_cast<int>(rng() % 40);
        for (int i = 0; i < entries; ++i) {
            const std::string name(1 + rng() % 20, static_cast<char>('a' + rng() % 26));
            const int type = static_cast<int>(rng() % 6);
            std::string value(rng() % 300, '\0');
            for (char &ch : value)
                ch = static_cast<char>(round % 2 ? rng() : rng() % 4); // noisy or repetitive
            if (type == ZR_CNT_STRING_VT)
                for (char &ch : value)
                    ch = static_cast<char>('A' + static_cast<unsigned char>(ch) % 26);
            ASSERT_TRUE(add(c, name, type, value.data(), value.size()));
        }
        const auto bytes = serialized(c);
        EXPECT_LE(bytes.size(), 2u * c.size() + 4u);
        ZRContainer back;
        ASSERT_TRUE(back.deserialize(bytes.data(), bytes.size())) << round;
        EXPECT_EQ(area(back), area(c));
        EXPECT_EQ(back.entryCount(), c.entryCount());
        if (bytes.size() > 4) {
            // Cut short or lengthened by one byte: refused, target unchanged.
            ZRContainer target = sample();
            const std::string before = area(target);
            EXPECT_FALSE(target.deserialize(bytes.data(), bytes.size() - 1));
            auto longer = bytes;
            longer.push_back(0);
            EXPECT_FALSE(target.deserialize(longer.data(), longer.size()));
            EXPECT_EQ(area(target), before);
            EXPECT_EQ(target.entryCount(), 6u);
        }
    }
}

TEST(ZRContainer, LookUpIsCaseInsensitiveAndTyped)
{
    ZRContainer c;
    const std::int32_t first = 1, second = 2;
    ASSERT_TRUE(add(c, "Value", ZR_CNT_INTEGER_VT, &first));
    ASSERT_TRUE(add(c, "VALUE", ZR_CNT_INTEGER_VT, &second));
    ASSERT_TRUE(addString(c, "value", "text"));
    std::int32_t out = 0;
    std::uint32_t len = 0;
    EXPECT_TRUE(c.getValue(5, "vALUE", ZR_CNT_INTEGER_VT, &out, len));
    EXPECT_EQ(out, 1); // the first of two with the same name
    EXPECT_FALSE(c.getValue(5, "value", ZR_CNT_DOUBLE_VT, &out, len));
    EXPECT_FALSE(c.getValue(4, "valu", ZR_CNT_INTEGER_VT, &out, len));
    std::string s;
    EXPECT_TRUE(c.getString(5, "VaLuE", s));
    EXPECT_EQ(s, "text");

    // Removal matches the name alone and removes the first entry.
    EXPECT_TRUE(c.removeValue(5, "value"));
    EXPECT_EQ(c.entryCount(), 2u);
    EXPECT_TRUE(c.getValue(5, "value", ZR_CNT_INTEGER_VT, &out, len));
    EXPECT_EQ(out, 2);
    EXPECT_TRUE(c.removeValue(5, "value"));
    EXPECT_TRUE(c.removeValue(5, "value"));
    EXPECT_FALSE(c.removeValue(5, "value"));
    EXPECT_TRUE(c.isEmpty());
    EXPECT_EQ(c.size(), 0u);
}

TEST(ZRContainer, NameLimitsAndTypes)
{
    ZRContainer c;
    const std::int32_t v = 3;
    EXPECT_FALSE(add(c, std::string(255, 'n'), ZR_CNT_INTEGER_VT, &v));
    EXPECT_TRUE(add(c, std::string(254, 'n'), ZR_CNT_INTEGER_VT, &v));
    EXPECT_EQ(static_cast<unsigned char>(c.data()[0]), 255);
    EXPECT_FALSE(add(c, "", ZR_CNT_INTEGER_VT, &v));
    EXPECT_FALSE(add(c, "t", 6, &v));
    EXPECT_FALSE(add(c, "t", -1, &v));
    EXPECT_EQ(c.entryCount(), 1u);
}

TEST(ZRContainer, StringAndBinaryLengths)
{
    ZRContainer c;
    ASSERT_TRUE(addString(c, "s", "hello"));
    std::uint32_t len = 5; // one short of the stored 6
    char buf[16] = {};
    EXPECT_FALSE(c.getValue(1, "s", ZR_CNT_STRING_VT, buf, len));
    EXPECT_EQ(len, 6u);
    len = 0;
    EXPECT_FALSE(c.getValue(1, "s", ZR_CNT_STRING_VT, nullptr, len));
    EXPECT_EQ(len, 6u);
    EXPECT_TRUE(c.getValue(1, "s", ZR_CNT_STRING_VT, nullptr, len)); // null: only the length
    EXPECT_TRUE(c.getValue(1, "s", ZR_CNT_STRING_VT, buf, len));
    EXPECT_STREQ(buf, "hello");
    const char *view = nullptr;
    std::size_t viewLen = 0;
    EXPECT_TRUE(c.getStringView(1, "S", view, viewLen));
    EXPECT_EQ(std::string(view, viewLen), "hello");

    const unsigned char blob[3] = {9, 8, 7};
    ASSERT_TRUE(add(c, "b", ZR_CNT_BINARY_VT, blob, 3));
    std::uint32_t n = 0;
    const void *p = c.findValue(1, "b", ZR_CNT_BINARY_VT, n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::memcmp(p, blob, 3), 0);
    EXPECT_EQ(c.findValue(1, "b", ZR_CNT_STRING_VT, n), nullptr);

    ASSERT_TRUE(addString(c, "empty", ""));
    std::string s = "x";
    EXPECT_TRUE(c.getString(5, "empty", s));
    EXPECT_EQ(s, "");
}

TEST(ZRContainer, BooleansAreStoredAsZeroOrOne)
{
    ZRContainer c;
    const unsigned char seven = 7, zero = 0;
    ASSERT_TRUE(add(c, "a", ZR_CNT_BOOL_VT, &seven));
    ASSERT_TRUE(add(c, "b", ZR_CNT_BOOL_VT, &zero));
    std::uint32_t n = 0;
    EXPECT_EQ(*static_cast<const unsigned char *>(c.findValue(1, "a", ZR_CNT_BOOL_VT, n)), 1);
    unsigned char out = 9;
    EXPECT_TRUE(c.getValue(1, "b", ZR_CNT_BOOL_VT, &out, n));
    EXPECT_EQ(out, 0);
    ZRContainer copy;
    c.copyEntriesTo(copy);
    EXPECT_TRUE(copy.getValue(1, "a", ZR_CNT_BOOL_VT, &out, n));
    EXPECT_EQ(out, 1);
}

TEST(ZRContainer, IterationAndCopies)
{
    const ZRContainer c = sample();
    std::vector<std::string> names;
    std::vector<int> types;
    for (auto e : c) {
        names.emplace_back(e.name(), e.nameLength());
        types.push_back(e.type());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"on", "n", "pi", "s", "blob", "big"}));
    EXPECT_EQ(types, (std::vector<int>{0, 1, 2, 3, 4, 5}));

    ZRContainer other;
    for (auto e : c)
        ASSERT_TRUE(other.addEntry(e.raw()));
    EXPECT_EQ(area(other), area(c));

    // Entries and values taken from the container itself, while it grows.
    ZRContainer self;
    const std::string text(2000, 'q');
    ASSERT_TRUE(addString(self, "t", text));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(self.addEntry((*self.begin()).raw()));
    std::uint32_t tn = 0;
    const void *tv = self.findValue(1, "t", ZR_CNT_STRING_VT, tn);
    ASSERT_TRUE(add(self, "u", ZR_CNT_STRING_VT, tv, tn - 1));
    std::string u;
    ASSERT_TRUE(self.getString(1, "u", u));
    EXPECT_EQ(u, text);
    EXPECT_EQ(self.entryCount(), 7u);

    ZRContainer copied;
    const unsigned char nothing = 0;
    ZRContainer withEmptyBinary = sample();
    ASSERT_TRUE(add(withEmptyBinary, "e", ZR_CNT_BINARY_VT, &nothing, 0));
    withEmptyBinary.copyEntriesTo(copied);
    EXPECT_EQ(area(copied), area(c)); // the empty binary is not copied

    ZRContainer dup(c);
    EXPECT_EQ(area(dup), area(c));
    ZRContainer moved(std::move(dup));
    EXPECT_EQ(dup.size(), 0u);
    EXPECT_EQ(dup.data(), nullptr);
    EXPECT_EQ(area(moved), area(c));
    ZRContainer empty;
    ZRContainer emptyCopy(empty);
    EXPECT_EQ(emptyCopy.data(), nullptr);
    moved.clear();
    EXPECT_EQ(moved.entryCount(), 0u);
}

TEST(ZRContainer, NestedContainers)
{
    const ZRContainer inner = sample();
    ZRContainer outer;
    ASSERT_TRUE(outer.addContainer(5, "inner", inner));
    ZRContainer back;
    ASSERT_TRUE(outer.getContainer(5, "INNER", back));
    EXPECT_EQ(area(back), area(inner));
    EXPECT_FALSE(outer.getContainer(3, "not", back));
}

TEST(ZRContainer, SystemTime)
{
    ZRContainer c;
    struct tm t = {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 1;
    t.tm_mday = 30; // 30 February: mktime makes it 1 March
    t.tm_hour = 12;
    t.tm_isdst = -1;
    ASSERT_TRUE(c.addSystemTime(1, "t", t));
    std::uint32_t n = 0;
    const auto *v = static_cast<const unsigned char *>(c.findValue(1, "t", ZR_CNT_BINARY_VT, n));
    ASSERT_EQ(n, 16u);
    auto field = [v](int i) { return v[2 * i] | v[2 * i + 1] << 8; };
    EXPECT_EQ(field(0), 2024);
    EXPECT_EQ(field(1), 3);
    EXPECT_EQ(field(2), 5); // a Friday
    EXPECT_EQ(field(3), 1);
    EXPECT_EQ(field(4), 12);
    EXPECT_EQ(field(7), 0);
    struct tm back = {};
    ASSERT_TRUE(c.getSystemTime(1, "t", back));
    EXPECT_EQ(back.tm_year, 124);
    EXPECT_EQ(back.tm_mon, 2);
    EXPECT_EQ(back.tm_mday, 1);
    EXPECT_EQ(back.tm_hour, 12);
    const unsigned char shortBlob[8] = {};
    ASSERT_TRUE(c.addValue(1, "u", ZR_CNT_BINARY_VT, shortBlob, 8));
    EXPECT_FALSE(c.getSystemTime(1, "u", back));
}

TEST(ZRContainer, SerialiseNeedsTwiceTheAreaPlusFour)
{
    const ZRContainer c = sample();
    EXPECT_EQ(c.maxSerializedSize(), 2u * (68u + 2u));
    std::size_t size = 0;
    EXPECT_TRUE(c.serialize(nullptr, size));
    EXPECT_EQ(size, 140u);
    std::vector<unsigned char> out(139);
    size = out.size();
    EXPECT_FALSE(c.serialize(out.data(), size));
    out.resize(140);
    size = out.size();
    EXPECT_TRUE(c.serialize(out.data(), size));
    EXPECT_EQ(size, 51u);
}

TEST(ZRContainer, DamagedInputIsRefused)
{
    // Builds the serialised form of an arbitrary (possibly bad) entry area.
    auto encode = [](const std::string &raw) {
        std::vector<unsigned char> out(4 + 2 * raw.size() + 4);
        const auto n = static_cast<std::uint32_t>(raw.size());
        std::memcpy(out.data(), &n, 4);
        const long coded = rangeCompress(reinterpret_cast<const unsigned char *>(raw.data()), n,
                                         out.data() + 4, out.size() - 4);
        EXPECT_GT(coded, 0);
        out.resize(4 + static_cast<std::size_t>(coded));
        return out;
    };
    const std::string good("\x02x\x00\x01\x05\x00\x00\x00", 8);
    struct Row { const char *what; std::string raw; bool ok; };
    const Row rows[] = {
        {"good int", good, true},
        {"zero length byte", std::string("\x00\x00\x01\x05\x00\x00\x00", 7), false},
        {"empty name", std::string("\x01\x00\x01\x05\x00\x00\x00", 7), false},
        {"unknown type", std::string("\x02x\x00\x07\x05\x00\x00\x00", 8), false},
        {"no terminator", std::string("\x02x\x01\x01\x05\x00\x00\x00", 8), false},
        {"short int", std::string("\x02x\x00\x01\x05\x00\x00", 7), false},
        {"trailing byte", good + std::string(1, '\x02'), false},
        {"bool 2", std::string("\x02x\x00\x00\x02", 5), false},
        {"bool 1", std::string("\x02x\x00\x00\x01", 5), true},
        {"zero-length string", std::string("\x02x\x00\x03\x00\x00\x00\x00", 8), false},
        {"string without NUL", std::string("\x02x\x00\x03\x01\x00\x00\x00y", 9), false},
        {"string", std::string("\x02x\x00\x03\x01\x00\x00\x00\x00", 9), true},
        {"binary overruns", std::string("\x02x\x00\x04\x05\x00\x00\x00yy", 10), false},
        {"binary huge length", std::string("\x02x\x00\x04\xff\xff\xff\xff", 8), false},
        {"empty binary", std::string("\x02x\x00\x04\x00\x00\x00\x00", 8), true},
        {"name past end", std::string("\x09x\x00", 3), false},
    };
    for (const auto &r : rows) {
        const auto bytes = encode(r.raw);
        ZRContainer target = sample();
        EXPECT_EQ(target.deserialize(bytes.data(), bytes.size()), r.ok) << r.what;
        if (!r.ok) {
            EXPECT_EQ(target.entryCount(), 6u) << r.what;
        }
    }

    ZRContainer target;
    EXPECT_FALSE(target.deserialize(nullptr, 10));
    const unsigned char three[3] = {1, 0, 0};
    EXPECT_FALSE(target.deserialize(three, 3));
    // A huge announced size is refused before anything is allocated.
    std::vector<unsigned char> huge(4 + (0xFFFFFFFFu >> 11) + 1, 0);
    huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
    EXPECT_FALSE(target.deserialize(huge.data(), huge.size()));
    // Too little coded data for the announced size.
    const unsigned char tiny[6] = {0, 0x10, 0, 0, 1, 2};
    EXPECT_FALSE(target.deserialize(tiny, sizeof tiny));
    // Coded data that does not start inside the first interval.
    const unsigned char bad[8] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(target.deserialize(bad, sizeof bad));
}

TEST(ZRContainer, ByteBuffer)
{
    ZRByteBuffer a("abc", 3);
    ZRByteBuffer b(a);
    EXPECT_TRUE(a == b);
    b.assign("abd", 3);
    EXPECT_TRUE(a != b);
    b.assign(nullptr, 3);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.data(), nullptr);
    ZRByteBuffer c(std::move(a));
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(c.data()), c.size()), "abc");
    b = c;
    EXPECT_TRUE(b == c);
    ZRByteBuffer d;
    d = std::move(b);
    EXPECT_TRUE(d == c);
    EXPECT_TRUE(ZRByteBuffer() == ZRByteBuffer());
}

TEST(ZRContainer, TimePoints)
{
    ZRContainer c;
    ASSERT_TRUE(c.addTime(5, "epoch", 0));
    ASSERT_TRUE(c.addTime(3, "one", 1000000000));
    std::uint32_t n = 0;
    std::int64_t stored = -1;
    const void *v = c.findValue(5, "epoch", ZR_CNT_BINARY_VT, n);
    ASSERT_EQ(n, 8u);
    std::memcpy(&stored, v, 8);
    EXPECT_EQ(stored, 0);
    v = c.findValue(3, "one", ZR_CNT_BINARY_VT, n);
    std::memcpy(&stored, v, 8);
    EXPECT_EQ(stored, 116444736000000000LL + 10000000LL);
    std::int64_t t = -1;
    ASSERT_TRUE(c.getTime(5, "epoch", t));
    EXPECT_EQ(t, 0);
    ASSERT_TRUE(c.getTime(3, "ONE", t));
    EXPECT_EQ(t, 1000000000);
    // Sub-tick precision is lost; a stored tick count of 0 or less reads as 0.
    ASSERT_TRUE(c.addTime(1, "p", 1234567899));
    ASSERT_TRUE(c.getTime(1, "p", t));
    EXPECT_EQ(t, 1234567800);
    const std::int64_t negative = -5;
    ASSERT_TRUE(c.addValue(1, "q", ZR_CNT_BINARY_VT, &negative, 8));
    ASSERT_TRUE(c.getTime(1, "q", t));
    EXPECT_EQ(t, 0);
    // Only 8-byte binaries are time points.
    const unsigned char seven[7] = {};
    ASSERT_TRUE(c.addValue(1, "r", ZR_CNT_BINARY_VT, seven, 7));
    EXPECT_FALSE(c.getTime(1, "r", t));
    EXPECT_FALSE(c.getTime(1, "x", t));
}

TEST(ZRContainer, DumpThroughZRLog)
{
    ZRContainer c;
    const unsigned char on = 1;
    const unsigned char blob[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(c.addValue(2, "on", ZR_CNT_BOOL_VT, &on, 0));
    ASSERT_TRUE(c.addValue(4, "blob", ZR_CNT_BINARY_VT, blob, 5));

    uint64_t &mask = getLogModulesMask();
    const uint64_t saved = mask;
    mask = 0;
    testsupport::captureStdout();
    ZRLog::logContainer(c);
    EXPECT_EQ(testsupport::capturedStdout(), ""); // module off: nothing

    mask = static_cast<uint64_t>(ZRLogModule::PRTCL);
    testsupport::captureStdout();
    ZRLog::logContainer(c);
    const std::string out = testsupport::capturedStdout();
    EXPECT_NE(out.find("   PRTCL | ZR_CNT_BOOL_VT on true\nZR_CNT_BINARY_VT blob 5 bytes long\n\n"),
              std::string::npos)
        << out;

    ZRContainer all = sample();
    testsupport::captureStdout();
    ZRLog::logContainer(all);
    const std::string every = testsupport::capturedStdout();
    EXPECT_NE(every.find("ZR_CNT_BOOL_VT on true\nZR_CNT_INTEGER_VT n -5\nZR_CNT_DOUBLE_VT pi 3.5\n"
                         "ZR_CNT_STRING_VT s ab\nZR_CNT_BINARY_VT blob 5 bytes long\n"
                         "ZR_CNT_INT64_VT big -1099511627776\n"),
              std::string::npos)
        << every;
    mask = saved;
}
