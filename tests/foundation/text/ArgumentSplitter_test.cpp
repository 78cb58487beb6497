#include "foundation/text/ArgumentSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using utils::SplitArguments;
using V = std::vector<std::string>;

TEST(SplitArguments, Table)
{
    struct Case {
        std::string text;
        V pieces;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"a", {"a"}},
        {"--a \"--b c\" 'd e'", {"--a", "--b c", "d e"}},
        {"a  b", {"a", "b"}},                 // no empty piece between two blanks
        {" a b ", {"a", "b"}},
        {"\"\"", {}},                          // quotes alone give nothing
        {"'a b\"c d", {"a bc", "d"}},          // either quote closes
        {"x 'never closed y z", {"x", "never closed y z"}},
        {"a\tb", {"a\tb"}},                    // only the given separator separates
        {"--pin={PIN}", {"--pin={PIN}"}},
        {"12 345 ", {"12", "345"}},            // a kernel child list
    };
    for (const Case &c : cases)
        EXPECT_EQ(SplitArguments(c.text, ' '), c.pieces) << "text: " << c.text;
}

TEST(SplitArguments, OtherSeparator)
{
    EXPECT_EQ(SplitArguments("a,b,,'c,d'", ','), (V{"a", "b", "c,d"}));
}
