// The web manager on Xorg with the dummy driver and the real X11 monitors
// manager: two monitors (1920x1080 and 1366x768 to its right), the window's
// exact rectangles on each, and the second monitor removed while the page
// shows there and added again. Monitor changes reach the controller as the
// application's monitor listener hands them on: queued to the main thread.
#include <iostream>
#include <memory>

#include <QMetaObject>

#include <gtest/gtest.h>

#include "PageDriver.h"
#include "PageServer.h"
#include "WebRig.h"
#include "foundation/tasks/TaskManager.h"
#include "manager/web/ZRQWebViewBase.h"
#include "manager/web/ZRQWebViewManager.h"
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"
#include "settings/ZRQSettingsManager.h"

using namespace webtest;

namespace {

// Hands monitor changes to the controller on the main thread, by id.
class MonitorRelay : public kv::ZR_IMonitorsManager::EventListener {
public:
    explicit MonitorRelay(std::weak_ptr<ZRQWebViewManager> controller) : m_controller(std::move(controller)) {}

    void onMonitorsStateChanged(kv::ZR_IMonitorsManager::MonitorsState) override {}
    void onMonitorConnected(std::weak_ptr<kv::Monitor> monitor) override { relay(monitor, true); }
    void onMonitorDisconnected(std::weak_ptr<kv::Monitor> monitor) override { relay(monitor, false); }
    void onVirtualGeometryChanged(kv::Geometry<long>) override {}
    void onNumberOfPhysicalMonitorsChanged(uint64_t) override {}

private:
    void relay(const std::weak_ptr<kv::Monitor> &weak, bool connected)
    {
        const auto monitor = weak.lock();
        const auto controller = m_controller.lock();
        if (!monitor || !controller)
            return;
        const QString id = QString::fromStdString(monitor->getId());
        QMetaObject::invokeMethod(
            controller.get(),
            [weakController = m_controller, id, connected] {
                if (const auto c = weakController.lock()) {
                    if (connected)
                        c->processMonitorConnected(id);
                    else
                        c->processMonitorDisconnected(id);
                }
            },
            Qt::QueuedConnection);
    }

    std::weak_ptr<ZRQWebViewManager> m_controller;
};

class WebViewPlacementX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig = &WebRig::start({true, {}, {}});
        task_manager::initThreadPools();
        rig->x().run("xrandr --newmode 1366x768 85.50 1366 1436 1579 1792 768 771 774 798 +hsync +vsync 2>&1; "
                     "xrandr --addmode DUMMY1 1366x768 2>&1");
        enableSecond();
        rig->x().run("xrandr --output DUMMY0 --primary");
        monitors = getMonitorsManager();
        ASSERT_TRUE(waitFor([&] { return monitors->getMonitors().value.size() == 2; }));
        first = idAt(0);
        second = idAt(1920);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());

        server.putPage("index.html", "Room control");
    }
    void TearDown() override
    {
        // The application's log tells why a window was not placed.
        if (HasFailure() && rig)
            std::cerr << "application log:\n" << rig->logSince(0);
        if (monitors && relay)
            monitors->unsubscribe(relay);
        controller.reset();
    }

    void enableSecond() { rig->x().enableOutput("DUMMY1", "1366x768", "--right-of DUMMY0"); }
    std::string idAt(long x)
    {
        for (const auto &weak : monitors->getMonitors().value)
            if (const auto m = weak.lock(); m && m->getGeometry().x == x)
                return m->getId();
        return {};
    }
    void create(const std::string &position)
    {
        const std::string url = server.url();
        WebRig::writeSettings([&](settings::SettingsPair &s) {
            s.web.webMgrUrl = url;
            s.web.webMgrPosition = position;
        });
        controller = std::make_shared<ZRQWebViewManager>(std::make_shared<ZRQSettingsManager>(), monitors);
        relay = std::make_shared<MonitorRelay>(controller);
        monitors->subscribe(relay);
    }
    // Waits until the window stands at the rectangle, first by Qt's own
    // account, then as the X server has it. The page loads on this thread's
    // event loop: asking the X server through a program on every check from
    // the start would starve it (the first load then took longer than any
    // wait), so the program runs only once Qt has placed the window. The
    // limits only end a failing wait (a cold first load on a loaded machine
    // takes tens of seconds).
    bool at(const QRect &rect)
    {
        const QWidget *view = controller->webView();
        return waitFor([&] { return view->isVisible() && view->geometry() == rect; }, std::chrono::minutes(2)) &&
            waitFor(
                   [&] {
                       const auto w = rig->xWindow(view);
                       return w.viewable && w.rect == rect;
                   },
                   std::chrono::minutes(1));
    }
    std::string where()
    {
        const QRect r = rig->xWindow(controller->webView()).rect;
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    }

    WebRig *rig = nullptr;
    std::shared_ptr<kv::ZR_IMonitorsManager> monitors;
    std::string first, second;
    PageServer server;
    std::shared_ptr<ZRQWebViewManager> controller;
    std::shared_ptr<MonitorRelay> relay;
};

TEST_F(WebViewPlacementX11, ExactRectanglesOnEachMonitor)
{
    const struct {
        bool onSecond;
        const char *position;
        QRect rect;
    } cases[] = {
        {false, "Full screen", {0, 0, 1920, 1080}}, {false, "Left", {0, 0, 480, 1080}},
        {false, "Right", {1440, 0, 480, 1080}},     {true, "Full screen", {1920, 0, 1366, 768}},
        {true, "Left", {1920, 0, 341, 768}},        {true, "Right", {2945, 0, 341, 768}},
    };
    // One window for all cases (each new window would start the browser's
    // page anew): hidden, told the next position and monitor, shown again.
    create("Full screen");
    for (const auto &c : cases) {
        const std::string url = server.url();
        WebRig::writeSettings([&](settings::SettingsPair &s) {
            s.web.webMgrUrl = url;
            s.web.webMgrPosition = c.position;
        });
        controller->setMonitorId(c.onSecond ? second : first);
        controller->onShowChromium();
        EXPECT_TRUE(at(c.rect)) << c.position << (c.onSecond ? " on the second: " : " on the first: ") << where();
        controller->onHideChromium();
        ASSERT_TRUE(waitFor([&] { return !controller->webView()->isVisible(); }));
    }
}

TEST_F(WebViewPlacementX11, MonitorRemovedWhileThePageShowsThenAddedAgain)
{
    create("Right");
    controller->setMonitorId(second);
    controller->onShowChromium();
    ASSERT_TRUE(at(QRect(2945, 0, 341, 768))) << where();

    rig->x().disableOutput("DUMMY1");
    EXPECT_TRUE(at(QRect(1440, 0, 480, 1080))) << where();
    EXPECT_EQ(controller->monitorId(), second);

    enableSecond();
    EXPECT_TRUE(at(QRect(2945, 0, 341, 768))) << where();
}

TEST_F(WebViewPlacementX11, F11OnTheSecondMonitor)
{
    create("Left");
    controller->setMonitorId(second);
    controller->onShowChromium();
    ASSERT_TRUE(at(QRect(1920, 0, 341, 768))) << where();
    WebRig::writeSettings([&](settings::SettingsPair &s) {
        s.web.webMgrUrl = server.url();
        s.web.webMgrPosition = "Left";
        s.web.isWebMgrMonitorDefault = false;
        s.web.webMonitorId = second;
    });
    controller->onChangeChromiumScreenSize();
    EXPECT_TRUE(at(QRect(1920, 0, 1366, 768))) << where();
    controller->onChangeChromiumScreenSize();
    EXPECT_TRUE(at(QRect(1920, 0, 341, 768))) << where();
}

} // namespace
