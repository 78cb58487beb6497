// ZRContainer: a compact, self-describing record of named, typed values kept
// in one contiguous byte area, with a binary serialised form whose entry area
// is compressed by an adaptive order-0 range coder.
//
// Entry: [name length + 1][name][0][type][value]; values little-endian.
// Names are compared case-insensitively (ASCII); a look-up takes the first
// entry whose name and type both match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

enum ZRContainerValueType : std::uint8_t {
    ZR_CNT_BOOL_VT = 0,
    ZR_CNT_INTEGER_VT = 1,
    ZR_CNT_DOUBLE_VT = 2,
    ZR_CNT_STRING_VT = 3,
    ZR_CNT_BINARY_VT = 4,
    ZR_CNT_INT64_VT = 5,
};

// Owned bytes (serialised containers and the like).
class ZRByteBuffer {
public:
    ZRByteBuffer() = default;
    ZRByteBuffer(const void *bytes, std::size_t n);
    ZRByteBuffer(const ZRByteBuffer &other);
    ZRByteBuffer(ZRByteBuffer &&other) noexcept;
    ZRByteBuffer &operator=(const ZRByteBuffer &other);
    ZRByteBuffer &operator=(ZRByteBuffer &&other) noexcept;
    ~ZRByteBuffer();

    // A fresh block of n bytes (null for 0); the contents are not kept.
    void resize(std::size_t n);
    void assign(const void *bytes, std::size_t n);
    // Lowers the size without touching the block.
    void shrink(std::size_t n);

    unsigned char *data() { return bytes; }
    const unsigned char *data() const { return bytes; }
    std::size_t size() const { return count; }

    bool operator==(const ZRByteBuffer &other) const;
    bool operator!=(const ZRByteBuffer &other) const { return !(*this == other); }

private:
    unsigned char *bytes = nullptr;
    std::size_t count = 0;
};

class ZRContainer {
public:
    // Largest entry area deserialize accepts (outside input announces its size).
    static constexpr std::uint32_t maxAreaSize = 64u << 20;

    // A view of one entry of the area.
    class Entry {
    public:
        explicit Entry(const char *entry) : p(entry) {}
        const char *raw() const { return p; }
        std::size_t nameLength() const { return static_cast<unsigned char>(p[0]) - 1u; }
        const char *name() const { return p + 1; }
        std::uint8_t type() const { return static_cast<std::uint8_t>(p[nameLength() + 2]); }
        // Value bytes (after the length field for strings and binaries).
        const char *value() const;
        // Value bytes; strings count their terminator.
        std::uint32_t valueLength() const;
        // Bytes of the whole entry.
        std::size_t size() const;

    private:
        const char *p;
    };

    class Iterator {
    public:
        explicit Iterator(const char *at) : p(at) {}
        Entry operator*() const { return Entry(p); }
        Iterator &operator++()
        {
            p += Entry(p).size();
            return *this;
        }
        bool operator==(const Iterator &o) const { return p == o.p; }
        bool operator!=(const Iterator &o) const { return p != o.p; }

    private:
        const char *p;
    };

    ZRContainer() = default;
    ZRContainer(const ZRContainer &other);
    ZRContainer(ZRContainer &&other) noexcept;
    ZRContainer &operator=(const ZRContainer &other);
    ZRContainer &operator=(ZRContainer &&other) noexcept;
    ~ZRContainer();

    // Appends an entry. False for an empty name or one over 254 bytes, an
    // unknown type or a failed allocation. valueLength counts only for
    // strings (without terminator) and binaries. Booleans are stored as 0 or 1.
    bool addValue(std::size_t nameLength, const char *name, int type, const void *value,
                  std::size_t valueLength);
    // Appends a copy of a whole entry (as walked by the iterator of another
    // container); false for an entry of unknown type.
    bool addEntry(const char *entry);

    // Copies the value of the first entry with that name and type. Strings
    // and binaries: the stored length (strings with their terminator) goes to
    // length; a smaller length given gives false; a null destination only
    // asks for the length.
    bool getValue(std::size_t nameLength, const char *name, int type, void *destination,
                  std::uint32_t &length) const;
    // The value's bytes, or null; strings and binaries report their stored length.
    const void *findValue(std::size_t nameLength, const char *name, int type,
                          std::uint32_t &length) const;
    // Removes the first entry with that name, whatever its type.
    bool removeValue(std::size_t nameLength, const char *name);

    // Time value in nanoseconds since the Unix epoch, stored as FILETIME ticks
    // in an 8-byte binary entry (0 stays 0).
    bool addTime(std::size_t nameLength, const char *name, std::int64_t time);
    bool getTime(std::size_t nameLength, const char *name, std::int64_t &time) const;

    bool getString(std::size_t nameLength, const char *name, std::string &out) const;
    bool getStringView(std::size_t nameLength, const char *name, const char *&text,
                       std::size_t &textLength) const;

    // Calendar time as eight 16-bit fields (year, month, weekday, day, hour,
    // minute, second, milliseconds); the tm is normalised by mktime first.
    bool addSystemTime(std::size_t nameLength, const char *name, struct tm &time);
    bool getSystemTime(std::size_t nameLength, const char *name, struct tm &time) const;
    // A nested container, serialised into a binary entry.
    bool addContainer(std::size_t nameLength, const char *name, const ZRContainer &other);
    bool getContainer(std::size_t nameLength, const char *name, ZRContainer &target) const;

    // 2 x (length + 2): the output a serialisation may need.
    std::uint64_t maxSerializedSize() const;
    // Null output: size = 2 x length + 4 and true. Otherwise writes the
    // serialised form and sets size to the bytes written; false when size is
    // too small.
    bool serialize(void *output, std::size_t &size) const;
    bool serializeTo(ZRByteBuffer &buffer) const;
    // Replaces the entries with those of the serialised bytes; on any damage
    // the container is left unchanged and the result is false.
    bool deserialize(const void *bytes, std::size_t size);

    // Appends every entry to another container (empty binaries are skipped).
    void copyEntriesTo(ZRContainer &target) const;

    bool isValid() const { return count != 0 && area != nullptr; }
    bool isEmpty() const { return count == 0; }
    void clear();

    Iterator begin() const { return Iterator(area); }
    Iterator end() const { return Iterator(area + length); }

    const char *data() const { return area; }
    std::uint32_t size() const { return length; }
    std::uint32_t entryCount() const { return count; }
    std::uint32_t capacityBytes() const { return capacity; }

private:
    bool reserve(std::size_t n);
    const char *find(std::size_t nameLength, const char *name, int type) const;

    char *area = nullptr;
    std::uint32_t length = 0;
    std::uint32_t capacity = 0;
    std::uint32_t count = 0;
};

// The range coder of the serialised form. rangeCompress writes at most
// outputSize bytes and returns the bytes written, or -1 when they do not fit;
// rangeDecompress returns the bytes consumed, or -1 for damaged input.
long rangeCompress(const unsigned char *input, std::uint32_t length, unsigned char *output,
                   std::size_t outputSize);
long rangeDecompress(const unsigned char *input, unsigned char *output, std::uint32_t length,
                     std::size_t available);
