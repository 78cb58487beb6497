// The rig itself: what every sandboxed test relies on.
#include "rig/TestSupport.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

TEST(Sandbox, PrivateFoldersAndNamespaces)
{
    ASSERT_TRUE(testsupport::insideRig());
    struct stat st {};
    ASSERT_EQ(stat("/opt/kestrova/room/var/lib/KestrovaRoomService", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // /tmp is a fresh tmpfs: apart from kept build paths it starts empty.
    EXPECT_FALSE(testsupport::fileExists("/tmp/.X11-unix/X0"));
    const passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_TRUE(testsupport::fileExists(std::string(pw->pw_dir) + "/.config/kestrova"));
    // The test's process lives in its own pid namespace under the reaper (pid 1).
    EXPECT_EQ(getppid(), 1);
}

// X servers write their compiled keymap to /var/lib/xkb/server-<display>.xkm. Rigs
// side by side each have their own /tmp, so their servers all take display :0;
// a shared keymap folder let one server remove the file another was loading.
TEST(Sandbox, XServerKeymapFolderIsPrivate)
{
    struct stat keymaps {}, tmp {};
    if (stat("/var/lib/xkb", &keymaps) != 0)
        GTEST_SKIP() << "no /var/lib/xkb on this machine";
    ASSERT_EQ(stat("/tmp", &tmp), 0);
    struct statfs fs {};
    ASSERT_EQ(statfs("/var/lib/xkb", &fs), 0);
    EXPECT_EQ(fs.f_type, TMPFS_MAGIC) << "not a tmpfs of the rig's own";
    EXPECT_NE(keymaps.st_dev, tmp.st_dev) << "shares the rig's /tmp";
    EXPECT_EQ(access("/var/lib/xkb", W_OK), 0);
}

TEST(Sandbox, LoopbackIsUp)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(12345);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    close(s);
}
