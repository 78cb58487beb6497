// test-labels: tsan
// The X11 key capturer on Xvfb: keys pressed through XTEST in the focused
// window, focus changes, a bare server whose focus is PointerRoot or None
// (selecting input there is an X error), several capturers, destruction.
#include "manager/core/X11KeyCapturer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "rig/ChildProcess.h"
#include "rig/TestSupport.h"
#include "rig/XServer.h"

using testsupport::waitUntil;

namespace {

struct Counts {
    std::atomic<int> f11{0};
    std::atomic<int> menu{0};
    std::atomic<int> back{0};

    void attach(IKeyCapturer &capturer)
    {
        capturer.keyF11Pressed.connect([this] { ++f11; });
        capturer.keyMenuPressed.connect([this] { ++menu; });
        capturer.keyBackPressed.connect([this] { ++back; });
    }
};

// The test's own connection: windows, focus, XTEST key presses.
class Client {
public:
    Client() : display(XOpenDisplay(nullptr)) {}
    ~Client()
    {
        if (display)
            XCloseDisplay(display);
    }

    Window createFocusedWindow()
    {
        const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        XMapWindow(display, w);
        XSync(display, False);
        focus(w);
        return w;
    }
    void focus(Window w)
    {
        XSetInputFocus(display, w, RevertToNone, CurrentTime);
        XSync(display, False);
    }
    // Whether some client (the capturer) selects key presses on the window.
    bool watched(Window w)
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, w, &a))
            return false;
        return (a.all_event_masks & X11KeyCapturer::eventMask) == X11KeyCapturer::eventMask;
    }
    void press(unsigned keycode)
    {
        XTestFakeKeyEvent(display, keycode, True, CurrentTime);
        XTestFakeKeyEvent(display, keycode, False, CurrentTime);
        XSync(display, False);
    }

    Display *display;
};

// Waits until the capturer has begun a pass after this call: it then selects
// on the window that has the focus now.
bool passedAgain(const X11KeyCapturer &capturer)
{
    const std::uint64_t seen = capturer.passCount();
    return waitUntil([&] { return capturer.passCount() >= seen + 2; });
}

int fatalErrorHandler(Display *, XErrorEvent *event)
{
    // What an application's handler might do: give up on any X error.
    std::_Exit(100 + event->error_code);
}

class X11KeyCapturerRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideRig());
        server = std::make_unique<testsupport::XServer>(testsupport::XServer::xvfb("800x600"));
        setenv("DISPLAY", server->display().c_str(), 1);
        client = std::make_unique<Client>();
        ASSERT_NE(client->display, nullptr);
    }

    std::unique_ptr<testsupport::XServer> server;
    std::unique_ptr<Client> client;
};

} // namespace

TEST_F(X11KeyCapturerRig, ThreeKeysFromTheFocusedWindowOncePerPress)
{
    X11KeyCapturer capturer;
    ASSERT_TRUE(capturer.isWatching());
    Counts counts;
    counts.attach(capturer);
    const Window w = client->createFocusedWindow();
    ASSERT_TRUE(waitUntil([&] { return client->watched(w); }));

    client->press(95);
    ASSERT_TRUE(waitUntil([&] { return counts.f11 == 1; }));
    client->press(38); // "a": not ours
    client->press(135);
    ASSERT_TRUE(waitUntil([&] { return counts.menu == 1; }));
    client->press(166);
    ASSERT_TRUE(waitUntil([&] { return counts.back == 1; }));
    // The releases and the other key came in between and gave nothing.
    EXPECT_EQ(counts.f11, 1);
    EXPECT_EQ(counts.menu, 1);
    EXPECT_EQ(counts.back, 1);
}

TEST_F(X11KeyCapturerRig, FollowsTheFocusToAnotherWindow)
{
    X11KeyCapturer capturer;
    Counts counts;
    counts.attach(capturer);
    const Window first = client->createFocusedWindow();
    ASSERT_TRUE(waitUntil([&] { return client->watched(first); }));
    const Window second = client->createFocusedWindow();
    ASSERT_TRUE(waitUntil([&] { return client->watched(second); }));
    client->press(95);
    ASSERT_TRUE(waitUntil([&] { return counts.f11 == 1; }));
}

TEST_F(X11KeyCapturerRig, BareServerFocusDoesNotEndTheProcess)
{
    // A bare server starts with the focus on PointerRoot; None is the other
    // window that cannot take a selection. The first pass of the loop runs at
    // once, on that focus; keys seen afterwards prove it survived.
    for (Window bare : {Window(PointerRoot), Window(None)}) {
        SCOPED_TRACE(bare);
        client->focus(bare);
        XErrorHandler previous = XSetErrorHandler(fatalErrorHandler);
        {
            X11KeyCapturer capturer;
            Counts counts;
            counts.attach(capturer);
            const Window w = client->createFocusedWindow();
            ASSERT_TRUE(waitUntil([&] { return client->watched(w); }));
            client->press(166);
            ASSERT_TRUE(waitUntil([&] { return counts.back == 1; }));
            // The focus window goes away: the next selections fail.
            XDestroyWindow(client->display, w);
            XSync(client->display, False);
            const Window again = client->createFocusedWindow();
            ASSERT_TRUE(waitUntil([&] { return client->watched(again); }));
            client->press(166);
            ASSERT_TRUE(waitUntil([&] { return counts.back == 2; }));
        }
        XSetErrorHandler(previous);
    }
}

TEST_F(X11KeyCapturerRig, EveryLoopEmitsOnEveryCapturer)
{
    X11KeyCapturer first;
    X11KeyCapturer second;
    Counts a, b;
    a.attach(first);
    b.attach(second);
    client->createFocusedWindow();
    ASSERT_TRUE(passedAgain(first) && passedAgain(second));
    client->press(135);
    ASSERT_TRUE(waitUntil([&] { return a.menu == 2 && b.menu == 2; }));

    // A third capturer gets every loop's emissions just as the first does
    // (its own loop joins once it has selected the focus window).
    second.keyMenuPressed.disconnect_all_slots();
    {
        X11KeyCapturer third;
        Counts c;
        c.attach(third);
        ASSERT_TRUE(passedAgain(third));
        const int before = a.menu;
        client->press(135);
        ASSERT_TRUE(waitUntil([&] { return a.menu == before + 3 && c.menu == 3; }));
    }
    // Once it is gone, the other loops go on without it.
    const int before = a.menu;
    client->press(135);
    ASSERT_TRUE(waitUntil([&] { return a.menu >= before + 2; }));
}

TEST_F(X11KeyCapturerRig, CapturersComeAndGoWhileKeysArrive)
{
    X11KeyCapturer steady;
    Counts counts;
    counts.attach(steady);
    const Window w = client->createFocusedWindow();
    ASSERT_TRUE(waitUntil([&] { return client->watched(w); }));
    std::atomic<bool> done{false};
    std::thread presser([&] {
        Client own;
        while (!done)
            own.press(95);
    });
    // Ends the presser also when an assertion returns early.
    struct StopPresser {
        std::atomic<bool> &done;
        std::thread &presser;
        ~StopPresser()
        {
            done = true;
            if (presser.joinable())
                presser.join();
        }
    } stopPresser{done, presser};
    for (int i = 0; i < 10; ++i) {
        auto passing = std::make_unique<X11KeyCapturer>();
        Counts passingCounts;
        passingCounts.attach(*passing);
        const int seen = counts.f11;
        ASSERT_TRUE(waitUntil([&] { return counts.f11 > seen + 2; }, std::chrono::seconds(60)));
        passing.reset();
    }
}

TEST(X11KeyCapturer, WithoutDisplayItIsInert)
{
    unsetenv("DISPLAY");
    X11KeyCapturer capturer;
    EXPECT_FALSE(capturer.isWatching());
}

TEST(X11KeyCapturer, FactoryFollowsTheSessionType)
{
    // The session type is read once per process: a child for each case.
    for (const char *session : {"wayland", "x11"}) {
        SCOPED_TRACE(session);
        EXPECT_TRUE(testsupport::runInChild([&] {
            setenv("XDG_SESSION_TYPE", session, 1);
            unsetenv("DISPLAY");
            std::unique_ptr<IKeyCapturer> capturer = createKeyCapturer();
            const bool wayland = dynamic_cast<WaylandKeyCapturer *>(capturer.get()) != nullptr;
            EXPECT_EQ(wayland, std::string(session) == "wayland");
            EXPECT_EQ(dynamic_cast<X11KeyCapturer *>(capturer.get()) != nullptr, !wayland);
        }));
    }
}
