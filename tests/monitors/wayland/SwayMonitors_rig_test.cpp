// The Wayland monitors manager on sway headless (wlroots). sway refuses to
// run as root and its XWayland answers only its own user, so sway runs as
// uid 65534 and the manager runs in a child process switched to that uid.
// Covers: upper-case output names give lower-case ids, an output added
// while the manager polls, a scale change, the primary monitor set through
// XWayland.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/tasks/TaskManager.h"
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"
#include "monitors/wayland/ZR_WaylandMonitorsManager.h"
#include "rig/ChildProcess.h"
#include "rig/TestSupport.h"

using testsupport::runShell;
using testsupport::waitUntil;

namespace {

constexpr uid_t kNobody = 65534;

class Sway {
public:
    Sway()
    {
        runShell("mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix");
        chmod(m_dir.path().c_str(), 0700);
        if (chown(m_dir.path().c_str(), kNobody, kNobody) != 0)
            throw std::runtime_error("chown failed");
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const std::string log = m_dir.file("sway.log");
            freopen(log.c_str(), "w", stdout);
            freopen(log.c_str(), "a", stderr);
            const std::string runtime = "XDG_RUNTIME_DIR=" + m_dir.path();
            const std::string home = "HOME=" + m_dir.path();
            execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-i",
                  "PATH=/usr/bin:/bin", home.c_str(), runtime.c_str(), "WLR_BACKENDS=headless",
                  "WLR_RENDERER=pixman", "WLR_HEADLESS_OUTPUTS=2", "WLR_LIBINPUT_NO_DEVICES=1", "sway", "-c",
                  "/dev/null", static_cast<char *>(nullptr));
            _exit(127);
        }
        if (!waitUntil([&] { return !ipcSocket().empty() && testsupport::fileExists(m_dir.file("wayland-1")); },
                       std::chrono::seconds(60)))
            throw std::runtime_error("sway did not start: " + testsupport::readFile(m_dir.file("sway.log")));
    }
    ~Sway()
    {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    std::string ipcSocket() const
    {
        std::string out = runShell("ls " + m_dir.path() + "/sway-ipc.*.sock 2>/dev/null | head -n1");
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    const std::string &dir() const { return m_dir.path(); }

private:
    testsupport::TempDir m_dir;
    pid_t m_pid = -1;
};

// Becomes sway's user and points the process at sway and its XWayland.
void becomeNobody(const Sway &sway)
{
    setenv("XDG_RUNTIME_DIR", sway.dir().c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-1", 1);
    setenv("SWAYSOCK", sway.ipcSocket().c_str(), 1);
    setenv("DISPLAY", ":0", 1);
    setenv("HOME", sway.dir().c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_EQ(setgroups(0, nullptr), 0);
    ASSERT_EQ(setresgid(kNobody, kNobody, kNobody), 0);
    ASSERT_EQ(setresuid(kNobody, kNobody, kNobody), 0);
}

// Sends a command to sway. swaymsg waits only 3 seconds for the answer;
// on a loaded machine sway may answer later, after having received (and so
// carrying out) the command: that counts as sent, and the caller waits for
// the effect.
::testing::AssertionResult swaymsg(const std::string &command)
{
    int code = -1;
    const std::string out = runShell("swaymsg " + command + " 2>&1", &code);
    if (code == 0 || out.find("Unable to receive IPC response") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "swaymsg " << command << ": " << out;
}

std::vector<std::shared_ptr<kv::Monitor>> monitorsOf(kv::ZR_IMonitorsManager &manager)
{
    std::vector<std::shared_ptr<kv::Monitor>> out;
    auto list = manager.getMonitors();
    for (const auto &weak : list.value)
        if (auto m = weak.lock())
            out.push_back(m);
    return out;
}

std::shared_ptr<kv::Monitor> byId(kv::ZR_IMonitorsManager &manager, const std::string &id)
{
    auto r = manager.getMonitorById(id);
    return r.ok ? r.value.lock() : nullptr;
}

} // namespace

TEST(SwayMonitors, IdsHotPlugScaleAndPrimary)
{
    Sway sway;
    EXPECT_TRUE(testsupport::runInChild([&] {
        becomeNobody(sway);
        task_manager::initThreadPools();
        auto manager = std::make_shared<zr::detail::SH<ZR_WaylandMonitorsManager>>();
        ASSERT_TRUE(manager->isReady());
        manager->createTasks();

        auto monitors = monitorsOf(*manager);
        ASSERT_EQ(monitors.size(), 2u);
        EXPECT_EQ(monitors[0]->getId(), "headless-1");
        EXPECT_EQ(monitors[1]->getId(), "headless-2");
        EXPECT_EQ(monitors[0]->getIndex(), 1);
        EXPECT_EQ(monitors[1]->getIndex(), 2);
        // wlroots places outputs side by side through xdg-output's position.
        EXPECT_NE(monitors[0]->getGeometry().x, monitors[1]->getGeometry().x);

        // An output added while the poll runs.
        ASSERT_TRUE(swaymsg("create_output"));
        ASSERT_TRUE(waitUntil([&] { return monitorsOf(*manager).size() == 3; }));
        auto third = byId(*manager, "headless-3");
        ASSERT_TRUE(third);
        EXPECT_EQ(third->getIndex(), 3);

        // A scale change: the logical size halves, the scale of the used
        // (logical) geometry stays 1.
        auto first = byId(*manager, "headless-1");
        ASSERT_TRUE(first);
        const auto before = first->getGeometry();
        ASSERT_TRUE(swaymsg("output HEADLESS-1 scale 2"));
        ASSERT_TRUE(waitUntil([&] { return first->getGeometry().width == before.width / 2; }))
            << first->getGeometry().width;
        EXPECT_EQ(first->getGeometry().height, before.height / 2);
        EXPECT_EQ(first->getScale(), 1.0f);

        // No primary until XWayland is told one; then exactly the monitor
        // whose geometry XWayland reports.
        for (const auto &m : monitorsOf(*manager))
            EXPECT_FALSE(m->isPrimary()) << m->getId();
        int code = -1;
        const auto primaryOut = runShell("xrandr --output XWAYLAND1 --primary 2>&1", &code);
        ASSERT_EQ(code, 0) << primaryOut;
        ASSERT_TRUE(waitUntil(
            [&] {
                int n = 0;
                for (const auto &m : monitorsOf(*manager))
                    n += m->isPrimary();
                return n == 1;
            }));
        auto primary = manager->getX11PrimaryMonitor();
        ASSERT_TRUE(primary.ok) << primary.errorText;
        auto chosen = manager->getPrimaryMonitor();
        ASSERT_TRUE(chosen.ok);
        EXPECT_EQ(chosen.value.lock()->getGeometry(), primary.value);
    }));
}
