#include "foundation/files/File.h"
#include "foundation/files/MemoryFile.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using testsupport::TempDir;

namespace {

std::string readAll(io::IFile &f)
{
    std::string out(static_cast<std::size_t>(f.size()), '\0');
    f.seek(0, SEEK_SET);
    const long n = f.read(&out[0], out.size());
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

} // namespace

TEST(File, ClosedFileReportsFailure)
{
    io::File f;
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.size(), -1);
    EXPECT_EQ(f.tell(), -1);
    EXPECT_EQ(f.seek(0, SEEK_SET), -1);
    char buf[4];
    EXPECT_EQ(f.read(buf, 4), -1);
    EXPECT_EQ(f.write("ab", 2), 0);
    f.close(); // nothing happens
    EXPECT_FALSE(f.open("/nonexistent-folder/x", io::File::Read));
    EXPECT_FALSE(f.isOpen());
    EXPECT_TRUE(f.path().empty());
}

TEST(File, ModesTruncateAppendAndRead)
{
    TempDir dir;
    const std::string path = dir.file("f.bin");
    testsupport::writeFile(path, "0123456789");
    io::File f;
    ASSERT_TRUE(f.open(path, io::File::Read));
    EXPECT_EQ(f.path(), path);
    EXPECT_EQ(f.size(), 10);
    EXPECT_EQ(f.seek(4, SEEK_SET), 4);
    char buf[16] = {};
    EXPECT_EQ(f.read(buf, 16), 6);
    EXPECT_STREQ(buf, "456789");
    EXPECT_EQ(f.write("x", 1), 0); // read-only stream

    ASSERT_TRUE(f.open(path, io::File::ReadAppend));
    EXPECT_EQ(f.write("AB", 2), 2);
    EXPECT_EQ(f.size(), 12);
    EXPECT_EQ(readAll(f), "0123456789AB");

    // Mode 1 truncates an existing file.
    ASSERT_TRUE(f.open(path, io::File::ReadWriteTruncate));
    EXPECT_EQ(f.size(), 0);
    f.close();
    EXPECT_EQ(testsupport::readFile(path), "");
    EXPECT_TRUE(f.path().empty());

    EXPECT_FALSE(f.open(path, 3));
    EXPECT_FALSE(f.open(path, -1));
}

TEST(File, CachedSizeFollowsWrites)
{
    TempDir dir;
    io::File f;
    ASSERT_TRUE(f.open(dir.file("g.bin"), io::File::ReadWriteTruncate));
    EXPECT_EQ(f.size(), 0);
    EXPECT_EQ(f.write("hello", 5), 5);
    EXPECT_EQ(f.size(), 5);
    EXPECT_EQ(f.tell(), 5); // size() keeps the position
    EXPECT_EQ(f.seek(2, SEEK_SET), 2);
    EXPECT_EQ(f.write("LLOWORLD", 8), 8);
    EXPECT_EQ(f.size(), 10);
    EXPECT_EQ(readAll(f), "heLLOWORLD");
}

TEST(MemoryFile, SeekTable)
{
    struct Row { long start; long offset; int whence; long result; };
    const Row rows[] = {
        {0, 3, SEEK_END, 7},  {0, 20, SEEK_END, 0}, {8, 4, SEEK_CUR, 10}, {2, 3, SEEK_CUR, 5},
        {0, 10, SEEK_END, 0}, {0, 0, SEEK_END, 10}, {5, 15, SEEK_SET, 15}, {5, 0, SEEK_SET, 0},
        {5, 1, 99, 5},
    };
    for (const auto &r : rows) {
        io::MemoryFile f("0123456789", 10);
        f.seek(r.start, SEEK_SET);
        EXPECT_EQ(f.seek(r.offset, r.whence), r.result) << r.start << " " << r.offset << " " << r.whence;
        EXPECT_EQ(f.tell(), r.result);
    }
}

TEST(MemoryFile, ReadWriteTable)
{
    struct Row {
        long position;
        std::string written;
        long size;
        std::string content;
    };
    const std::string z(1, '\0');
    const Row rows[] = {
        {8, "ABCD", 12, "01234567ABCD"},
        {0, "AB", 10, "AB23456789"},
        {10, "X", 11, "0123456789X"},
        // Past the end: the gap reads as zeros.
        {13, "YZ", 15, "0123456789" + z + z + z + "YZ"},
        {4, "", 10, "0123456789"},
    };
    for (const auto &r : rows) {
        io::MemoryFile f("0123456789", 10);
        f.seek(r.position, SEEK_SET);
        EXPECT_EQ(f.write(r.written.data(), r.written.size()), static_cast<long>(r.written.size()));
        EXPECT_EQ(f.size(), r.size) << r.position;
        EXPECT_EQ(f.tell(), r.position + static_cast<long>(r.written.size()));
        EXPECT_EQ(readAll(f), r.content) << r.position;
    }
}

TEST(MemoryFile, ReadsStopAtTheEnd)
{
    io::MemoryFile f("0123456789", 10);
    char buf[8] = {};
    f.seek(8, SEEK_SET);
    EXPECT_EQ(f.read(buf, 5), 2);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_EQ(f.read(buf, 5), 0);
    f.seek(50, SEEK_SET);
    EXPECT_EQ(f.read(buf, 5), 0);
}

TEST(MemoryFile, EmptyAndClosedFiles)
{
    io::MemoryFile none(static_cast<std::size_t>(0));
    EXPECT_FALSE(none.isOpen());
    EXPECT_EQ(none.size(), -1);
    char buf[2];
    EXPECT_EQ(none.read(buf, 2), -1);
    EXPECT_EQ(none.write("a", 1), -1); // an empty memory file cannot grow
    EXPECT_EQ(none.seek(3, SEEK_SET), 0);

    io::MemoryFile zeros(4);
    EXPECT_TRUE(zeros.isOpen());
    EXPECT_EQ(readAll(zeros), std::string(4, '\0'));
    zeros.close();
    EXPECT_EQ(zeros.size(), -1);
    EXPECT_EQ(zeros.tell(), 0);

    // A huge position does not wrap around when written to.
    io::MemoryFile f("ab", 2);
    f.seek(-1, SEEK_SET);
    EXPECT_EQ(f.write("cd", 2), -1);
    EXPECT_EQ(f.size(), 2);
    EXPECT_EQ(f.seek(-1, SEEK_CUR), 2);
}

TEST(MemoryFile, LoadsFromFilesAndStreams)
{
    TempDir dir;
    const std::string path = dir.file("m.bin");
    testsupport::writeFile(path, "payload");
    io::MemoryFile m;
    ASSERT_TRUE(m.open(path, io::File::ReadWriteTruncate)); // loaded read-only whatever the mode
    EXPECT_EQ(m.size(), 7);
    EXPECT_TRUE(m.path().empty());
    EXPECT_EQ(testsupport::readFile(path), "payload");
    EXPECT_EQ(readAll(m), "payload");

    EXPECT_FALSE(m.open(dir.file("missing"), 0));
    EXPECT_FALSE(m.isOpen());

    io::File src;
    ASSERT_TRUE(src.open(path, io::File::Read));
    io::MemoryFile copy(&src);
    EXPECT_EQ(readAll(copy), "payload");
    EXPECT_FALSE(m.loadFrom(nullptr));

    testsupport::writeFile(dir.file("empty"), "");
    io::File emptySrc;
    ASSERT_TRUE(emptySrc.open(dir.file("empty"), io::File::Read));
    io::MemoryFile empty(&emptySrc);
    EXPECT_TRUE(empty.isOpen());
    EXPECT_EQ(empty.size(), 0);
    EXPECT_EQ(empty.write("x", 1), -1);
}
