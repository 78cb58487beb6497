// An account's entry as the user database has it, from a passwd file of the
// test's own put in place of the system's (the rig's mounts are private):
// entries whose fields are far longer than the C library's first guess, an
// empty shell field and an account without an entry.
#include "foundation/process/UserDatabase.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/mount.h>

using low_level::LookUpUser;

TEST(UserDatabaseRig, EntriesAreReadWholeAndMissingOnesGiveNothing)
{
    ASSERT_TRUE(testsupport::insideRig());
    testsupport::TempDir dir;
    const std::string longComment(300000, 'x');
    const std::string longHome = "/home/" + std::string(70000, 'h');
    const std::string longEntry = "long:x:4242:4343:" + longComment + ":" + longHome + ":\n";
    testsupport::writeFile(dir.file("passwd"), "root:x:0:0:root:/root:/bin/bash\n" + longEntry +
                                                   "plain:x:4243:4344::/home/plain:/bin/zsh\n");
    ASSERT_EQ(::mount(dir.file("passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0);
    struct Unmount {
        ~Unmount() { ::umount("/etc/passwd"); }
    } unmount;

    const auto root = LookUpUser(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "root");
    EXPECT_EQ(root->home, "/root");

    const auto longOne = LookUpUser(4242);
    ASSERT_TRUE(longOne);
    EXPECT_EQ(longOne->uid, 4242u);
    EXPECT_EQ(longOne->gid, 4343u);
    EXPECT_EQ(longOne->name, "long");
    EXPECT_EQ(longOne->home, longHome);
    EXPECT_EQ(longOne->shell, "");

    const auto plain = LookUpUser(4243);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->name, "plain");
    EXPECT_EQ(plain->gid, 4344u);
    EXPECT_EQ(plain->home, "/home/plain");
    EXPECT_EQ(plain->shell, "/bin/zsh");

    EXPECT_FALSE(LookUpUser(4244));
}
