/*
 * Checks the value type that describes a program to launch. It covers the type's stream output
 * format, its initial state, that replacing the arguments leaves the other fields alone, and that
 * copies share the child handle. Each test builds a Process from a path and from argument and
 * environment lists, then inspects it through the printed text or through the accessors.
 */
#include "foundation/process/Process.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using utils::sys::Process;

namespace {
// Renders a Process through its stream operator, so a test can compare the whole text at once.
std::string printed(const Process &p)
{
    std::ostringstream out;
    out << p;
    return out.str();
}
} // namespace

TEST(Process, PrintsPathQuotedAndListsWithTrailingBlanks)
{
    const std::vector<std::string> args{"--ignore-sticked-monitor"};
    const std::vector<std::string> none;
    Process room("/opt/kestrova/room/bin/kestrova-room", args, none);
    // Each list item is followed by one space, so a single argument still ends in a blank before
    // the tab, and an empty list prints nothing after its equals sign.
    EXPECT_EQ(printed(room), "Process {\texecutable-path=\"/opt/kestrova/room/bin/kestrova-room\"\t"
                             "args=--ignore-sticked-monitor \tenvs=}");

    const std::vector<std::string> two{"a b", "c"};
    const std::vector<std::string> envs{"A=1", "B=2"};
    Process p("/x", two, envs);
    EXPECT_EQ(printed(p), "Process {\texecutable-path=\"/x\"\targs=a b c \tenvs=A=1 B=2 }");
}

TEST(Process, EmptyListsAndEscapedPath)
{
    Process p(R"(/odd "dir"\x)", {}, {});
    // The quotes and the backslash inside the path each come out escaped with a backslash, within
    // the surrounding quotes.
    EXPECT_EQ(printed(p), R"(Process {	executable-path="/odd \"dir\"\\x"	args=	envs=})");
}

TEST(Process, NewDescriptionHasNoHandleAndSignalZero)
{
    Process p("/bin/true", {}, {});
    EXPECT_FALSE(p.getProcessInfo().has_value());
    EXPECT_EQ(p.stopSignal, 0);
    EXPECT_TRUE(p.getArgs().empty());
    EXPECT_TRUE(p.getEnvs().empty());
}

TEST(Process, SetArgsReplacesOnlyTheArguments)
{
    const std::vector<std::string> args{"--a", "--b"};
    Process p("/bin/true", args, {});
    p.stopSignal = 1;
    p.getProcessInfo() = low_level::ProcessInfo(4242);

    const std::vector<std::string> fresh{"--c"};
    p.setArgs(fresh);
    ASSERT_EQ(p.getArgs().size(), 1u);
    EXPECT_EQ(p.getArgs()[0], "--c");

    // Passing the object's own argument list checks that setArgs copes when its input aliases the
    // list it replaces.
    p.setArgs(p.getArgs()); // a view into its own list
    ASSERT_EQ(p.getArgs().size(), 1u);
    EXPECT_EQ(p.getArgs()[0], "--c");

    p.setArgs({});
    EXPECT_TRUE(p.getArgs().empty());
    // The stopSignal and process handle set before the setArgs calls must survive all three of
    // them.
    EXPECT_EQ(p.stopSignal, 1);
    ASSERT_TRUE(p.getProcessInfo().has_value());
    EXPECT_EQ(p.getProcessInfo()->pid, 4242);
}

TEST(Process, CopyCarriesTheSameHandle)
{
    Process p("/bin/true", {}, {});
    auto record = std::make_shared<low_level::ChildRecord>(77);
    p.getProcessInfo() = low_level::ProcessInfo(77, record);
    const Process copy = p;
    ASSERT_TRUE(copy.getProcessInfo().has_value());
    EXPECT_EQ(copy.getProcessInfo()->pid, 77);
    // The copy holds the same ChildRecord object, since shared_ptr equality compares the pointers.
    EXPECT_EQ(copy.getProcessInfo()->child, record);
}
