#include "foundation/text/Span.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Span, ViewsContainersWithoutCopying)
{
    std::vector<std::string> list{"a", "b", "c"};
    zr::span<std::string> view(list);
    ASSERT_EQ(view.size(), 3u);
    EXPECT_EQ(view.data(), list.data());
    view[1] = "B";
    EXPECT_EQ(list[1], "B");

    const std::vector<std::string> &constList = list;
    zr::span<const std::string> constView(constList);
    EXPECT_EQ(constView.back(), "c");
    zr::span<const std::string> widened = view; // span<T> -> span<const T>
    EXPECT_EQ(widened.size(), 3u);

    std::string text = "payload";
    zr::span<const char> bytes(text);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "payload");
}

TEST(Span, EmptyAndSubViews)
{
    zr::span<int> none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());

    int numbers[] = {1, 2, 3, 4, 5};
    zr::span<int> all(numbers);
    EXPECT_EQ(all.size(), 5u);
    EXPECT_EQ(all.first(2).back(), 2);
    EXPECT_EQ(all.last(2).front(), 4);
    EXPECT_EQ(all.subspan(1, 3).size(), 3u);
    EXPECT_EQ(all.subspan(3).size(), 2u);
    EXPECT_EQ(all.size_bytes(), sizeof numbers);
    EXPECT_THROW(all.at(5), std::out_of_range);
    int sum = 0;
    for (int n : zr::span<int>(numbers, 3))
        sum += n;
    EXPECT_EQ(sum, 6);
}
