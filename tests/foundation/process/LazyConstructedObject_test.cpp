/*
 * Tests utils::LazyConstructedObject, a holder that starts empty and builds its value in place
 * through construct. The cases cover the get error on an empty holder, replacing and resetting a
 * value, copying a value or emptiness, counting destructions through a shared_ptr's use count, a
 * type that can be neither copied nor moved, and the layout size.
 */
#include "foundation/process/LazyConstructedObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

using utils::LazyConstructedObject;

TEST(LazyConstructedObject, NewHolderIsEmptyAndGetThrows)
{
    LazyConstructedObject<int> holder;
    EXPECT_TRUE(holder.isEmpty());
    EXPECT_FALSE(holder.hasValue());
    try {
        holder.get();
        FAIL() << "get on an empty holder must throw";
    } catch (const std::runtime_error &e) {
        // typeid names are implementation-defined, so the expected message is built from the same
        // call rather than written out.
        const std::string expected = std::string(typeid(LazyConstructedObject<int>).name()) +
                                     "::get: Attempt to access to empty object";
        EXPECT_EQ(e.what(), expected);
    }
}

TEST(LazyConstructedObject, StoredValueIsReturned)
{
    LazyConstructedObject<std::string> holder;
    holder.construct("abc");
    ASSERT_TRUE(holder.hasValue());
    EXPECT_EQ(holder.get(), "abc");
    // The arguments reach std::string's count-and-character constructor: 3 and 'x' give "xxx".
    holder.construct(3, 'x'); // replaces the earlier value
    EXPECT_EQ(holder.get(), "xxx");
    holder.reset();
    EXPECT_TRUE(holder.isEmpty());
    EXPECT_THROW(holder.get(), std::runtime_error);
}

TEST(LazyConstructedObject, CopiesValueOrEmptiness)
{
    LazyConstructedObject<std::string> full(std::string("v"));
    LazyConstructedObject<std::string> empty;
    LazyConstructedObject<std::string> a(full);
    LazyConstructedObject<std::string> b(empty);
    EXPECT_EQ(a.get(), "v");
    EXPECT_TRUE(b.isEmpty());
    b = full;
    a = empty;
    EXPECT_EQ(b.get(), "v");
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(full.get(), "v");
}

TEST(LazyConstructedObject, DestroysHeldValueExactlyOnce)
{
    auto counter = std::make_shared<int>(0);
    {
        LazyConstructedObject<std::shared_ptr<int>> holder;
        holder.construct(counter);
        // Two owners: counter and the holder's copy; the copy below makes three, its reset two,
        // and the scope's end one.
        EXPECT_EQ(counter.use_count(), 2);
        LazyConstructedObject<std::shared_ptr<int>> copy(holder);
        EXPECT_EQ(counter.use_count(), 3);
        copy.reset();
        EXPECT_EQ(counter.use_count(), 2);
    }
    EXPECT_EQ(counter.use_count(), 1);
}

TEST(LazyConstructedObject, HoldsTypesThatCannotBeCopiedOrMoved)
{
    // std::mutex can be neither copied nor moved, so construct must build it in place.
    LazyConstructedObject<std::mutex> holder;
    holder.construct();
    holder.get().lock();
    holder.get().unlock();
    EXPECT_TRUE(holder.hasValue());
}

TEST(LazyConstructedObject, LayoutIsStorageFollowedByFlag)
{
    // One byte of char storage plus a one-byte flag; for long long the flag is padded up to the
    // alignment.
    EXPECT_EQ(sizeof(LazyConstructedObject<char>), 2u);
    EXPECT_EQ(sizeof(LazyConstructedObject<long long>), 2 * sizeof(long long));
}
