// The window's relay of Qt's virtual keyboard to the desktop's on-screen
// keyboard, with QtWebEngine on Xvfb: the Onboard service over a private D-Bus
// session bus (a stand-in that records Show and Hide), and fly-vkbd on the Fly
// desktop (a stand-in on PATH that records its arguments).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QInputMethod>

#include <gtest/gtest.h>

#include "BackgroundProgram.h"
#include "PageDriver.h"
#include "PageServer.h"
#include "WebRig.h"
#include "manager/web/ZRQWebViewLin.h"
#include "manager/web/ZRQWebViewPage.h"

using namespace webtest;

namespace {

const std::string here = testsupport::sourceDir() + "/tests/manager/web";

using Lines = std::vector<std::string>;

// A shown window with a page that has a text field and a button.
class KeyboardScene {
public:
    explicit KeyboardScene(WebRig &rig) : rig(rig)
    {
        server.putPage("index.html", "Keyboard",
                       "<input id='text' style='width:300px;height:40px'><br>"
                       "<button id='button' style='width:300px;height:40px'>OK</button>");
    }
    void show(ZRQWebViewLin &window)
    {
        window.setPage(&page);
        window.setGeometry(0, 0, 800, 600);
        window.show();
        ASSERT_TRUE(waitFor([&] { return rig.xWindow(&window).viewable; }));
        ASSERT_TRUE(loadAndWait(&page, QString::fromStdString(server.url())));
        // No window manager here: the test gives the window the focus that
        // the desktop gives it when it is touched.
        window.activateWindow();
        ASSERT_TRUE(waitFor([&] { return window.isActiveWindow(); }));
    }
    // Focus into the text field (the input method shows) and out of it.
    void focusText(ZRQWebViewLin &window)
    {
        clickElement(&window, "#text");
        ASSERT_TRUE(waitFor([] { return QGuiApplication::inputMethod()->isVisible(); }));
    }
    void focusButton(ZRQWebViewLin &window)
    {
        clickElement(&window, "#button");
        ASSERT_TRUE(waitFor([] { return !QGuiApplication::inputMethod()->isVisible(); }));
    }

    WebRig &rig;
    PageServer server;
    ZRQWebViewPage page;
};

// The private session bus; started before the rig so that Qt connects to it.
class OnboardKeyboard : public ::testing::Test {
protected:
    static std::unique_ptr<BackgroundProgram> bus;

    void SetUp() override
    {
        if (!bus)
            bus = std::make_unique<BackgroundProgram>(
                "dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--print-address=1"});
        rig = &WebRig::start({false, "1920x1080",
                              {"QT_IM_MODULE=qtvirtualkeyboard", "DBUS_SESSION_BUS_ADDRESS=" + bus->firstLine(),
                               "XDG_CURRENT_DESKTOP=", "DESKTOP_SESSION="}});
        journal = rig->dir().file("onboard-" + std::to_string(++scenes));
    }

    void startOnboard()
    {
        onboard = std::make_unique<BackgroundProgram>("/usr/bin/python3",
                                                      std::vector<std::string>{here + "/onboard_standin.py", journal});
    }
    // Sends "Ping" over the application's own bus connection: once it is in
    // the journal, every call the window sent before it is there too.
    void ping()
    {
        const auto pings = [this] {
            const auto lines = journalLines(journal);
            return std::count(lines.begin(), lines.end(), "Ping");
        };
        const auto before = pings();
        QDBusConnection::sessionBus().send(QDBusMessage::createMethodCall(
            "org.onboard.Onboard", "/org/onboard/Onboard/Keyboard", "org.onboard.Onboard.Keyboard", "Ping"));
        ASSERT_TRUE(waitFor([&] { return pings() == before + 1; }));
    }

    WebRig *rig = nullptr;
    std::string journal;
    std::unique_ptr<BackgroundProgram> onboard;
    static int scenes;
};

std::unique_ptr<BackgroundProgram> OnboardKeyboard::bus;
int OnboardKeyboard::scenes = 0;

TEST_F(OnboardKeyboard, ShowAndHideFollowTheTextFieldsFocus)
{
    KeyboardScene scene(*rig);
    ZRQWebViewLin window(true);
    ASSERT_TRUE(window.relaysKeyboard());
    // The keyboard service comes after the window: its calls still arrive.
    startOnboard();
    scene.show(window);

    scene.focusText(window);
    ASSERT_TRUE(waitFor([&] { return journalLines(journal) == Lines{"Show"}; })) << journalLines(journal).size();
    scene.focusButton(window);
    ASSERT_TRUE(waitFor([&] { return journalLines(journal) == Lines{"Show", "Hide"}; }));
    scene.focusText(window);
    ASSERT_TRUE(waitFor([&] { return journalLines(journal) == Lines{"Show", "Hide", "Show"}; }));
    ping();
    EXPECT_EQ(journalLines(journal), (Lines{"Show", "Hide", "Show", "Ping"}));
}

TEST_F(OnboardKeyboard, WindowGoesWhileTheKeyboardShows)
{
    startOnboard();
    KeyboardScene scene(*rig);
    auto window = std::make_unique<ZRQWebViewLin>(true);
    scene.show(*window);
    scene.focusText(*window);
    ASSERT_TRUE(waitFor([&] { return journalLines(journal) == Lines{"Show"}; }));
    window.reset();
    ASSERT_TRUE(waitFor([] { return !QGuiApplication::inputMethod()->isVisible(); }));
    ping();
    EXPECT_EQ(journalLines(journal), (Lines{"Show", "Ping"}));
}

TEST_F(OnboardKeyboard, WindowWithoutTheOnboardServiceKeepsWorking)
{
    KeyboardScene scene(*rig);
    ZRQWebViewLin window(true);
    scene.show(window);
    scene.focusText(window);
    scene.focusButton(window);
    EXPECT_EQ(runScript(&scene.page, "document.title").toString().toStdString(), "Keyboard");
}

// The application ends cleanly (exit code 0) after Qt's virtual keyboard has
// shown, in each order of a helper program (one case each: every run starts
// Qt WebEngine anew): "after-quit", the window still there when the event loop
// ends (the room manager's order); "before-quit", the window gone while the
// keyboard showed; "other-field", the keyboard shown for a text field of
// another window that outlives the loop (without the window's hiding at quit,
// that one ends in a crash).
class KeyboardAtTheEnd : public OnboardKeyboard, public ::testing::WithParamInterface<std::string> {};

TEST_P(KeyboardAtTheEnd, ApplicationEndsCleanly)
{
    startOnboard();
    const std::string probe = testsupport::binDir() + "/../tests/manager/web/programs/web-view-exit-probe";
    int code = -1;
    const std::string out = testsupport::runShell(probe + " " + GetParam() + " 2>&1", &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("keyboard shown\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ended\n"), std::string::npos) << out;
    // The keyboard was relayed to the Onboard service (the window follows the
    // application's input method, whichever window has it).
    EXPECT_TRUE(waitFor([&] {
        const auto lines = journalLines(journal);
        return std::count(lines.begin(), lines.end(), "Show") == 1;
    }));
}

INSTANTIATE_TEST_SUITE_P(Orders, KeyboardAtTheEnd, ::testing::Values("after-quit", "before-quit", "other-field"),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(OnboardKeyboard, RelayOnlyForExactlyTheVirtualKeyboardModule)
{
    const struct {
        const char *value; // nullptr: unset
        bool relays;
    } cases[] = {{nullptr, false},
                 {"", false},
                 {"qtvirtualkeyboard2", false},
                 {"Qtvirtualkeyboard", false},
                 {"qtvirtualkeyboard ", false},
                 {"qtvirtualkeyboard", true}};
    for (const auto &c : cases) {
        if (c.value)
            setenv("QT_IM_MODULE", c.value, 1);
        else
            unsetenv("QT_IM_MODULE");
        ZRQWebViewLin window(true);
        EXPECT_EQ(window.relaysKeyboard(), c.relays) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(OnboardKeyboard, NothingIsSentWithoutTheModule)
{
    startOnboard();
    KeyboardScene scene(*rig);
    // Qt's virtual keyboard is loaded (from the start), but the window was
    // made with another module named.
    setenv("QT_IM_MODULE", "qtvirtualkeyboard2", 1);
    auto window = std::make_unique<ZRQWebViewLin>(true);
    setenv("QT_IM_MODULE", "qtvirtualkeyboard", 1);
    scene.show(*window);
    scene.focusText(*window);
    scene.focusButton(*window);
    ping();
    EXPECT_EQ(journalLines(journal), Lines{"Ping"});

    // A window that relays stops when the module changes while it runs.
    window = std::make_unique<ZRQWebViewLin>(true);
    ASSERT_TRUE(window->relaysKeyboard());
    scene.show(*window);
    setenv("QT_IM_MODULE", "other", 1);
    scene.focusText(*window);
    scene.focusButton(*window);
    ping();
    EXPECT_EQ(journalLines(journal), (Lines{"Ping", "Ping"}));
}

// The Fly desktop: fly-vkbd from PATH.
class FlyKeyboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig = &WebRig::start({false, "1920x1080",
                              {"QT_IM_MODULE=qtvirtualkeyboard", "XDG_CURRENT_DESKTOP=fly", "DESKTOP_SESSION=fly",
                               "PATH=" + here + "/bin:" + std::getenv("PATH")}});
        journal = rig->dir().file("fly-vkbd");
        setenv("FLY_VKBD_JOURNAL", journal.c_str(), 1);
        unsetenv("FLY_VKBD_DELAY");
    }

    WebRig *rig = nullptr;
    std::string journal;
};

TEST_F(FlyKeyboard, ProgramRunsWithTheWindowAndFollowsTheInputMethod)
{
    KeyboardScene scene(*rig);
    ZRQWebViewLin window(true);
    ASSERT_TRUE(window.relaysKeyboard());
    ASSERT_TRUE(waitFor([&] { return journalLines(journal) == Lines{"--minimizetotray"}; }));
    scene.show(window);
    scene.focusText(window);
    ASSERT_TRUE(waitFor([&] { return journalLines(journal) == Lines{"--minimizetotray", "-"}; }));
    scene.focusButton(window);
    ASSERT_TRUE(waitFor([&] { return journalLines(journal) == Lines{"--minimizetotray", "-", "--minimizetotray"}; }));
}

TEST_F(FlyKeyboard, SlowProgramNeverBlocksTheWindow)
{
    KeyboardScene scene(*rig);
    const std::string gate = rig->dir().file("fly-gate");
    testsupport::writeFile(gate, "");
    setenv("FLY_VKBD_DELAY", gate.c_str(), 1);

    ZRQWebViewLin window(true);
    // The held command is never ended by the window's limit while the focus
    // changes below, however long they take on this machine.
    window.setKeyboardCommandLimit(std::chrono::hours(1));
    scene.show(window);
    scene.focusText(window);
    ASSERT_TRUE(waitFor([&] { return journalLines(journal).size() == 2; }));
    // fly-vkbd still runs; the window answers and follows the focus all the
    // same, and only the latest state is sent once fly-vkbd has ended.
    EXPECT_EQ(runScript(&scene.page, "document.title").toString().toStdString(), "Keyboard");
    scene.focusButton(window);
    scene.focusText(window);
    scene.focusButton(window);
    EXPECT_EQ(journalLines(journal), (Lines{"--minimizetotray", "-"}));

    std::filesystem::remove(gate);
    ASSERT_TRUE(waitFor([&] { return journalLines(journal).size() == 3; }));
    EXPECT_EQ(journalLines(journal), (Lines{"--minimizetotray", "-", "--minimizetotray"}));
    scene.focusText(window);
    ASSERT_TRUE(waitFor([&] { return journalLines(journal).size() == 4; }));
    EXPECT_EQ(journalLines(journal).back(), "-");
}

TEST_F(FlyKeyboard, HungProgramIsEndedAndTheLatestStateFollows)
{
    KeyboardScene scene(*rig);
    // Every fly-vkbd hangs: the gate stays.
    const std::string gate = rig->dir().file("fly-gate");
    testsupport::writeFile(gate, "");
    setenv("FLY_VKBD_DELAY", gate.c_str(), 1);

    ZRQWebViewLin window(true);
    // Long enough for fly-vkbd to write its line before it is ended.
    window.setKeyboardCommandLimit(std::chrono::seconds(5));
    scene.show(window);
    scene.focusText(window);
    ASSERT_TRUE(waitFor([&] { return journalLines(journal) == Lines{"--minimizetotray", "-"}; }));
    // The hidden state runs only once the hung command has been ended.
    scene.focusButton(window);
    ASSERT_TRUE(waitFor([&] { return journalLines(journal) == Lines{"--minimizetotray", "-", "--minimizetotray"}; }));
    scene.focusText(window);
    ASSERT_TRUE(waitFor([&] { return journalLines(journal).size() == 4; }));
    EXPECT_EQ(journalLines(journal).back(), "-");
}

TEST_F(FlyKeyboard, MissingProgramIsIgnored)
{
    setenv("PATH", "/usr/bin:/bin", 1);
    KeyboardScene scene(*rig);
    ZRQWebViewLin window(true);
    scene.show(window);
    scene.focusText(window);
    scene.focusButton(window);
    scene.focusText(window);
    EXPECT_EQ(runScript(&scene.page, "document.title").toString().toStdString(), "Keyboard");
    EXPECT_TRUE(journalLines(journal).empty());
}

} // namespace
