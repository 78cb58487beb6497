#include "Screenshots.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QtTest/QTest>

#include <cstdlib>

#include "FakeMonitors.h"
#include "PageDriver.h"
#include "rig/TestSupport.h"
#include "rig/XServer.h"

namespace windowtest {

void shootAllPages(const std::string &screenSize)
{
    ASSERT_TRUE(testsupport::insideRig());
    // Kept for the life of the process: the application stays connected to it
    // (the rig's pid namespace ends the server with the test).
    auto *x = new testsupport::XServer(testsupport::XServer::xvfb(screenSize));
    setenv("DISPLAY", x->display().c_str(), 1);
    application(true);
    freshSettingsFolder();
    auto monitors = std::make_shared<FakeMonitors>();
    monitors->add("xid66", 1, {0, 0, 1920, 1080}, true);
    PageDriver d(monitors);
    ASSERT_NE(d.window(), nullptr);
    d.harness().window().setStartServiceState(StartServiceState::Started);
    d.harness().window().setPin("K7Q2");
    d.harness().window().setWebManagerUrl("https://room.example/manager");

    const int screenHeight = d.window()->screen()->availableGeometry().height();
    QTRY_VERIFY_WITH_TIMEOUT(d.window()->height() == std::min(842, screenHeight), 30000);
    EXPECT_EQ(d.window()->width(), 722);

    const QString dir = QDir::current().absoluteFilePath("screenshots");
    QDir().mkpath(dir);
    const char *pages[] = {"menuAction", "menuApplication", "menuWebManager", "menuActivity", "menuOther"};
    // In the language box's order.
    const char *languages[] = {"en", "ru", "pt", "pl", "es", "ko"};
    for (int row = 0; row < 6; ++row) {
        const char *language = languages[row];
        d.openPage("menuOther");
        d.pick("languageBox", row);
        ASSERT_EQ(qmlEngine(d.window())->uiLanguage(), language);
        for (const char *page : pages) {
            d.openPage(page);
            if (page == std::string("menuOther")) {
                const std::string faults = logoFrameFaults(d.grab(), d.item("logoField"));
                EXPECT_TRUE(faults.empty()) << language << ": logo frame: " << faults;
            }
            // OK and CANCEL stay inside the window on every screen.
            QQuickItem *ok = d.item("cancelButton");
            ASSERT_NE(ok, nullptr);
            EXPECT_LE(ok->mapToScene(QPointF(0, ok->height())).y(), d.window()->height()) << page;
            const QString file = QStringLiteral("%1/%2-%3-%4.png")
                                     .arg(dir, QString::fromStdString(screenSize), language, page);
            EXPECT_TRUE(d.screenshot(file)) << file.toStdString();
        }
        // The logo format warning in place of the hint.
        emit d.harness().window().logoFileHasIncorrectFormat();
        ASSERT_TRUE(d.item("logoWarning")->isVisible());
        const QString file = QStringLiteral("%1/%2-%3-menuOther-logoWarning.png")
                                 .arg(dir, QString::fromStdString(screenSize), language);
        EXPECT_TRUE(d.screenshot(file)) << file.toStdString();
        d.click("logoWarningClose");
        EXPECT_FALSE(d.item("logoWarning")->isVisible());
    }
    d.harness().window().hideWindow();
}

} // namespace windowtest
