/*
 * These tests check that ArgvBuffer takes writable copies of a counted list of C strings and hands
 * them out as a char array through data() and argv(), with size() and count() giving the count.
 * They show that the copies are separate allocations that do not follow later changes to the
 * originals. They also show that only the counted strings are taken and that a zero or negative
 * count gives an empty buffer. The last test rearranges and clears the array's slots the way a
 * toolkit consuming its own options does, then lets the buffer go out of scope.
 */
#include "foundation/process/ArgvBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(ArgvBuffer, CopiesEveryArgumentInOrder)
{
    char a0[] = "kestrova-room-wait-indicator";
    char a1[] = "-platform";
    char a2[] = "xcb";
    char *args[] = {a0, a1, a2};
    ArgvBuffer buffer(3, args);
    ASSERT_EQ(buffer.size(), 3);
    EXPECT_EQ(buffer.count(), 3);
    EXPECT_EQ(buffer.argv(), buffer.data());
    const char *expected[] = {"kestrova-room-wait-indicator", "-platform", "xcb"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(buffer.data()[i], expected[i]);
        // A different pointer shows that the entry is a new allocation, not the caller's string.
        EXPECT_NE(buffer.data()[i], args[i]) << "entry " << i << " is not a copy";
    }
    // The copies stay as they were when the originals change.
    std::memset(a0, 'x', sizeof a0 - 1);
    a1[1] = 'P';
    a2[0] = '\0';
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(buffer.data()[i], expected[i]);
}

// The array has a fourth, null entry, but a count of 2 limits the copy to "one" and "two".
TEST(ArgvBuffer, CopiesOnlyTheCountedStrings)
{
    const char *args[] = {"one", "two", "three", nullptr};
    ArgvBuffer buffer(2, args);
    ASSERT_EQ(buffer.size(), 2);
    EXPECT_STREQ(buffer.data()[0], "one");
    EXPECT_STREQ(buffer.data()[1], "two");
}

TEST(ArgvBuffer, EmptyAndSpecialStrings)
{
    // The multibyte UTF-8 text must survive byte for byte, so it is compared as a whole
    // std::string.
    const std::string withUtf8 = "--caption=Переговорная 5";
    const char *args[] = {"", withUtf8.c_str(), " "};
    ArgvBuffer buffer(3, args);
    ASSERT_EQ(buffer.size(), 3);
    EXPECT_STREQ(buffer.data()[0], "");
    EXPECT_EQ(std::string(buffer.data()[1]), withUtf8);
    EXPECT_STREQ(buffer.data()[2], " ");
}

TEST(ArgvBuffer, NoArguments)
{
    ArgvBuffer none(0, nullptr);
    EXPECT_EQ(none.size(), 0);
    const char *args[] = {"ignored"};
    // A negative count gives an empty buffer, just as zero with a null array does.
    ArgvBuffer negative(-1, args);
    EXPECT_EQ(negative.size(), 0);
}

TEST(ArgvBuffer, EntriesAreModifiableInPlace)
{
    const char *args[] = {"prog", "abc"};
    ArgvBuffer buffer(2, args);
    // Writing through data() changes only the copy, and the caller's literal keeps "abc".
    buffer.data()[1][0] = 'X';
    EXPECT_STREQ(buffer.data()[1], "Xbc");
    EXPECT_STREQ(args[1], "abc");
}

// A toolkit that consumes its own options moves the remaining entries forward
// and clears the freed slot; every copy must still be released exactly once
// (the sanitizer builds catch a leak or a double release).
TEST(ArgvBuffer, SurvivesTheToolkitRearrangingTheArray)
{
    const char *args[] = {"prog", "-platform", "offscreen", "--keep", "-reverse"};
    {
        ArgvBuffer buffer(5, args);
        int argc = buffer.size();
        char **argv = buffer.data();
        // What QGuiApplication does with "-platform offscreen" and "-reverse".
        int j = 1;
        // j is the next slot to write. "-platform" skips itself and its value, "-reverse" skips
        // itself, and everything else moves forward. Here "--keep" moves from slot 3 to slot 1, so
        // j ends at 2.
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "-platform") == 0) {
                ++i;
                continue;
            }
            if (std::strcmp(argv[i], "-reverse") == 0)
                continue;
            argv[j++] = argv[i];
        }
        // Afterwards slot 2 is null, "--keep" appears in slots 1 and 3, and the pointers to
        // "-platform" and "offscreen" are gone from the array.
        if (j < argc) {
            argv[j] = nullptr;
            argc = j;
        }
        ASSERT_EQ(argc, 2);
        EXPECT_STREQ(argv[0], "prog");
        EXPECT_STREQ(argv[1], "--keep");
        EXPECT_EQ(argv[2], nullptr);
        // The buffer still reports the 5 it was built with, whatever count the caller keeps.
        EXPECT_EQ(buffer.size(), 5) << "the buffer's own count is not the toolkit's";
    }
    {
        // Every slot cleared.
        ArgvBuffer buffer(3, args);
        for (int i = 0; i < buffer.size(); ++i)
            buffer.data()[i] = nullptr;
    }
}
