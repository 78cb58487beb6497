// Where the command output file goes without TMPDIR (the rig's private /tmp).
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/process/SystemCalls.h"

using namespace std::chrono_literals;

TEST(SystemCallsRig, UnsetOrEmptyTmpDirMeansTmp)
{
    // Runs once with TMPDIR removed and once with it empty; both must place the output file under
    // /tmp.
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        if (value)
            setenv("TMPDIR", value, 1);
        else
            unsetenv("TMPDIR");
        // The command prints where its own standard output points, which is the output file's path
        // followed by a newline.
        const std::string path = zr::system_calls::doSystemCall("readlink /proc/self/fd/1", 5000ms);
        EXPECT_EQ(path.substr(0, 20), "/tmp/command_output_") << path;
        EXPECT_EQ(path.substr(path.size() - 5), ".txt\n") << path;
    }
    unsetenv("TMPDIR");
}
