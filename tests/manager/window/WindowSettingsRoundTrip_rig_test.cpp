// The settings window between settings.json and its properties, inside the
// rig on the real settings file, with a stand-in for the application that
// saves on OK: what a load puts into the properties, what OK writes (exactly
// the collected record; untouched fields stay), what Cancel does, the start
// mode and position tables, the stand-by sign and the file dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include <climits>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include "FakeMonitors.h"
#include "WindowHarness.h"
#include "rig/TestSupport.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsTestData.h"

using windowtest::FakeMonitors;
using windowtest::Harness;

namespace {

// A stored configuration with every field away from its default.
settings::SettingsPair storedRecord()
{
    settings::SettingsPair s;
    s.room.KVRSpid = 4242;
    s.room.SleepModeTimeoutS = -300;
    s.room.kvrsPort = 22345;
    s.room.roomMngPort = 22348;
    s.room.roomPort = 22346;
    s.room.scrSaverPort = 22347;
    s.room.isRoomMonitorDefault = false;
    s.room.roomMonitorId = "xid67";
    s.room.roomMonitorCaption = ":#2 (1280x720)";
    s.room.pin = "Ab12cd";
    s.room.startScript = "\"/opt/scripts/start.sh\"";
    s.room.stopScript = "/opt/scripts/stop";
    s.room.roomExtArg = "--kiosk --lang=pl";
    s.room.interfaceLanguage = "pl";
    s.room.isLogoVisible = false;
    s.room.isQrVisible = false;
    s.room.isMasterSlaveModeEnabled = true;
    s.room.isSlaveHidden = false;
    s.room.slaveMonitorId = "xid99";
    s.room.slaveMonitorCaption = ":#3 (800x600)";
    s.room.isActivitySettingsEnabled = true;
    s.room.monitorActivitySchedule = {true, true, false, true, false, false, true};
    s.room.activityStartTime = "08:00";
    s.room.activityEndTime = "18:00";
    s.web.isWebMgrMonitorDefault = false;
    s.web.webMonitorId = "xid66";
    s.web.webMgrMonitorCaption = ":#1 (1920x1080)";
    s.web.isOpenAsAdmin = true;
    s.web.isForceVirtualKeyboard = true;
    s.web.webMgrStartMode = "Context menu";
    s.web.webMgrPosition = "Left";
    s.web.webMgrUrl = "https://10.1.2.3/control";
    s.web.argForWebDebug = "--remote-debugging-port=9222";
    return s;
}

std::string text(const settings::SettingsPair &s)
{
    return SettingsToText(s.room, s.web);
}

// Runs `act` on the next modal dialog of type T once it is shown and, when
// given, `ready` holds for it (or has not held for a few seconds). No nested
// event loop: the dialog's own loop runs the checks.
template <typename T>
void onNextModal(std::function<void(T *)> act, std::function<bool(T *)> ready = {})
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    auto shownFor = std::make_shared<QElapsedTimer>();
    QObject::connect(timer, &QTimer::timeout, [timer, act, ready, shownFor] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        if (!shownFor->isValid())
            shownFor->start();
        if (ready && !ready(dialog) && shownFor->elapsed() < 5000)
            return;
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

// What the operator does to choose a file: types its path and presses Open.
// (selectFile leaves the name field alone while that field has the focus.)
void choose(QFileDialog *dialog, const QString &path)
{
    auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(path);
    static_cast<QDialog *>(dialog)->accept();
}

// The names the dialog offers (listed and enabled) in the folder; moves the
// dialog there first.
QStringList offeredNames(QFileDialog *dialog, const QString &folder)
{
    if (QFileInfo(dialog->directory().absolutePath()) != QFileInfo(folder))
        dialog->setDirectory(folder);
    auto *view = dialog->findChild<QListView *>("listView");
    auto *model = view ? qobject_cast<QFileSystemModel *>(view->model()) : nullptr;
    QStringList names;
    if (!model)
        return names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QModelIndex index = model->index(row, 0, root);
        if (model->flags(index) & Qt::ItemIsEnabled)
            names << model->fileName(index);
    }
    return names;
}

// Starts without a settings.json: each case stores its own.
class WindowSettingsRoundTrip : public windowtest::WindowTest {
protected:
    WindowSettingsRoundTrip() : WindowTest(false) {}
    void SetUp() override
    {
        WindowTest::SetUp();
        if (HasFatalFailure())
            return;
        monitors->add("xid66", 1, {0, 0, 1920, 1080}, true);
        monitors->add("xid67", 2, {1920, 0, 1280, 720});
    }

    void store(const settings::SettingsPair &s)
    {
        testsupport::writeFile(settingstest::settingsPath, text(s));
    }
    std::string fileText() const { return testsupport::readFile(settingstest::settingsPath); }

    windowtest::LogCapture log;
    std::unique_ptr<Harness> h;
    testsupport::TempDir files;
};

} // namespace

TEST_F(WindowSettingsRoundTrip, ALoadFillsEveryProperty)
{
    store(storedRecord());
    h = std::make_unique<Harness>(monitors);
    ZRQRoomManagerWindow &w = h->window();
    EXPECT_EQ(w.pin(), "Ab12cd");
    EXPECT_EQ(w.afterStartPath(), "\"/opt/scripts/start.sh\"");
    EXPECT_EQ(w.beforeStopPath(), "/opt/scripts/stop");
    EXPECT_EQ(w.extraParams(), "--kiosk --lang=pl");
    EXPECT_EQ(w.webManagerUrl(), "https://10.1.2.3/control");
    EXPECT_FALSE(w.isSleepModeActive());
    EXPECT_EQ(w.sleepModeTime(), 300);
    EXPECT_TRUE(w.isOpenAsAdmin());
    EXPECT_TRUE(w.isForceVirtualKeyboard());
    EXPECT_FALSE(w.isLogoVisible());
    EXPECT_FALSE(w.isQrVisible());
    EXPECT_TRUE(w.isMasterSlaveModeEnabled());
    EXPECT_TRUE(w.isDefaultLogo());
    EXPECT_EQ(w.startMode(), StartMode::ContextMenu);
    EXPECT_EQ(w.webManagerPos(), WebManagerPos::Left);
    EXPECT_EQ(w.roomMonitorId(), "xid67");
    EXPECT_EQ(w.webManagerMonitorId(), "xid66");
    EXPECT_EQ(w.slaveMonitorId(), "xid99");
    EXPECT_FALSE(w.isMonitorMatch());
    EXPECT_EQ(w.roomCurrentUrl(), "");
    EXPECT_TRUE(w.activityModeInfo().isActivityModeActive());
    EXPECT_EQ(w.activityModeInfo().startTime(), "08:00");
    EXPECT_EQ(w.activityModeInfo().endTime(), "18:00");
    EXPECT_EQ(w.activityModeInfo().weekDaysModel().days(), storedRecord().room.monitorActivitySchedule);
    // The texts of the QML fields follow.
    EXPECT_EQ(h->root()->findChild<QObject *>("pinField")->property("text").toString(), "Ab12cd");
}

TEST_F(WindowSettingsRoundTrip, OkStoresExactlyTheCollectedRecordAndLeavesTheRestAlone)
{
    store(storedRecord());
    h = std::make_unique<Harness>(monitors);
    ZRQRoomManagerWindow &w = h->window();
    QObject *root = h->root();
    w.showWindow();

    // Edits as the pages make them: fields hand over their texts on OK.
    root->findChild<QObject *>("pinField")->setProperty("text", "  NewPin9 ");
    root->findChild<QObject *>("extraField")->setProperty("text", "--debug");
    QMetaObject::invokeMethod(root, "chooseAutoStartOnTheRight");
    w.setRoomMonitorId("xid66");                                        // Monitor:#1
    w.setWebManagerMonitorId("");                                       // MainMonitor
    w.setAfterStartPath("/opt/other start.sh");                         // typed: kept as typed
    w.setBeforeStopPath("");
    w.setWebManagerUrl("http://192.168.5.5");
    w.setRoomCurrentUrl("http://127.0.0.1:9000/");                      // never stored
    w.setIsOpenAsAdmin(false);
    w.setIsForceVirtualKeyboard(false);
    w.setIsLogoVisible(true);
    w.setIsQrVisible(true);
    w.setIsMasterSlaveModeEnabled(false);
    w.setIsSleepModeActive(true);
    w.setSleepModeTime(180);
    w.activityModeInfo().setStartTime("22:00");
    w.activityModeInfo().setEndTime("06:00");
    w.activityModeInfo().setIsActivityModeActive(false);
    QMetaObject::invokeMethod(root, "toggleDay", Q_ARG(QVariant, 2));
    EXPECT_EQ(w.roomMonitorId(), "xid66");

    h->pressOk();
    ASSERT_EQ(h->saves(), 1);
    EXPECT_FALSE(w.rootWindow()->isVisible());

    settings::SettingsPair expected = storedRecord();
    expected.room.isRoomMonitorDefault = false;
    expected.room.roomMonitorId = "xid66";
    expected.room.roomMonitorCaption = ":#1 (1920x1080)";
    expected.web.isWebMgrMonitorDefault = true;
    expected.web.webMonitorId = "";
    expected.web.webMgrMonitorCaption = "";
    // The slave monitor is not connected: its stored choice stays.
    expected.room.startScript = "/opt/other start.sh";
    expected.room.stopScript = "";
    expected.room.roomExtArg = "--debug";
    expected.web.webMgrStartMode = "Auto start";
    expected.web.webMgrPosition = "Right";
    expected.web.webMgrUrl = "http://192.168.5.5";
    expected.web.isOpenAsAdmin = false;
    expected.web.isForceVirtualKeyboard = false;
    expected.room.pin = "NewPin9";
    expected.room.customLogoPath = "";
    expected.room.isLogoVisible = true;
    expected.room.isQrVisible = true;
    expected.room.isMasterSlaveModeEnabled = false;
    expected.room.SleepModeTimeoutS = 180;
    expected.room.isActivitySettingsEnabled = false;
    expected.room.monitorActivitySchedule = {true, true, true, true, false, false, true};
    expected.room.activityStartTime = "22:00";
    expected.room.activityEndTime = "06:00";
    EXPECT_EQ(fileText(), text(expected));
    EXPECT_TRUE(log.contains("ERROR", "Can`t extract real monitor info by monitor id=xid99"));
    for (const std::string &r : log.records())
        EXPECT_EQ(r.find("NewPin9"), std::string::npos) << r;
}

TEST_F(WindowSettingsRoundTrip, OkWithoutEditsWritesTheSameSettings)
{
    settings::SettingsPair s = storedRecord();
    s.room.slaveMonitorId = "xid67";
    s.room.slaveMonitorCaption = ":#2 (1280x720)";
    store(s);
    const std::string before = fileText();
    h = std::make_unique<Harness>(monitors);
    h->pressOk();
    EXPECT_EQ(fileText(), before);
}

TEST_F(WindowSettingsRoundTrip, CancelReloadsThePropertiesAndLeavesTheFileByteIdentical)
{
    store(storedRecord());
    struct stat before {};
    ASSERT_EQ(stat(settingstest::settingsPath.c_str(), &before), 0);
    const std::string bytes = fileText();
    h = std::make_unique<Harness>(monitors);
    ZRQRoomManagerWindow &w = h->window();
    w.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.rootWindow(), 30000));
    h->root()->findChild<QObject *>("pinField")->setProperty("text", "typed1");
    w.setExtraParams("--changed");
    w.setRoomMonitorId("");
    w.setIsQrVisible(true);
    w.setStartMode(StartMode::Manual);
    w.setLogoPath("qrc:/icons/other.svg");
    w.activityModeInfo().setStartTime("01:00");

    QSignalSpy apply(&w, &ZRQRoomManagerWindow::applyCurrentSettingsState);
    w.onCancelPressed();
    EXPECT_EQ(apply.size(), 1);
    EXPECT_FALSE(w.rootWindow()->isVisible());
    EXPECT_EQ(h->saves(), 0);
    EXPECT_EQ(w.pin(), "Ab12cd");
    EXPECT_EQ(w.extraParams(), "--kiosk --lang=pl");
    EXPECT_EQ(w.roomMonitorId(), "xid67");
    EXPECT_FALSE(w.isQrVisible());
    EXPECT_EQ(w.startMode(), StartMode::ContextMenu);
    EXPECT_TRUE(w.isDefaultLogo());
    EXPECT_EQ(w.activityModeInfo().startTime(), "08:00");
    EXPECT_EQ(h->root()->findChild<QObject *>("pinField")->property("text").toString(), "Ab12cd");

    struct stat after {};
    ASSERT_EQ(stat(settingstest::settingsPath.c_str(), &after), 0);
    EXPECT_EQ(fileText(), bytes);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(WindowSettingsRoundTrip, AReloadWithTheStoredValuesInPlaceSignalsNothing)
{
    store(storedRecord());
    h = std::make_unique<Harness>(monitors);
    ZRQRoomManagerWindow &w = h->window();
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject *meta = w.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        spies.push_back(std::make_unique<QSignalSpy>(&w, meta->property(i).notifySignal()));
    w.setUpInitialWidgetsText();
    for (std::size_t i = 0; i < spies.size(); ++i)
        EXPECT_EQ(spies[i]->size(), 0) << meta->property(meta->propertyOffset() + int(i)).name();
}

TEST_F(WindowSettingsRoundTrip, StartModeAndPositionTables)
{
    struct Row {
        const char *mode, *position;
        StartMode::EStartMode expectMode;
        WebManagerPos::EWebManagerPos expectPos;
        const char *warning;  // the record written, if any
    };
    const Row rows[] = {
        {"Manual", "Full screen", StartMode::Manual, WebManagerPos::FullScreen, nullptr},
        {"Auto start", "Right", StartMode::AutoStart, WebManagerPos::Right, nullptr},
        {"Context menu", "Left", StartMode::ContextMenu, WebManagerPos::Left, nullptr},
        // Typed by hand: a warning and the default, and the start-up goes on.
        {"auto start", "Left", StartMode::Manual, WebManagerPos::Left,
         "Can`t set initial start mode value for Web Manager"},
        {"AutoStart", "Right", StartMode::Manual, WebManagerPos::Right,
         "Can`t set initial start mode value for Web Manager"},
        {"Context menu", "left", StartMode::ContextMenu, WebManagerPos::FullScreen,
         "Can`t determine initial position state for Web Manager"},
        {"Auto start", "Fullscreen", StartMode::AutoStart, WebManagerPos::FullScreen,
         "Can`t determine initial position state for Web Manager"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " / " + row.position);
        windowtest::LogCapture rowLog;
        settings::SettingsPair s = storedRecord();
        s.web.webMgrStartMode = row.mode;
        s.web.webMgrPosition = row.position;
        store(s);
        h = std::make_unique<Harness>(monitors);
        EXPECT_EQ(h->window().startMode(), row.expectMode);
        EXPECT_EQ(h->window().webManagerPos(), row.expectPos);
        // What follows the tables is loaded all the same.
        EXPECT_EQ(h->window().roomMonitorId(), "xid67");
        if (row.warning)
            EXPECT_TRUE(rowLog.contains("WARNING", row.warning));
        else
            EXPECT_TRUE(rowLog.records().empty());
        h->pressOk();
        settings::SettingsPair saved;
        DeserializeSettings(settingstest::settingsPath, saved.room, saved.web);
        EXPECT_EQ(saved.web.webMgrStartMode, ZRQRoomManagerWindow::startModeString(row.expectMode).toStdString());
        EXPECT_EQ(saved.web.webMgrPosition, ZRQRoomManagerWindow::webManagerPosString(row.expectPos).toStdString());
        h.reset();
    }
}

TEST_F(WindowSettingsRoundTrip, StandBySignIsOnOff)
{
    struct Row {
        int stored;
        bool active;
        int seconds;
        bool setActive;   // then OK with this on/off
        int setSeconds;
        int saved;
    };
    const Row rows[] = {
        {300, true, 300, true, 300, 300},
        {-300, false, 300, false, 300, -300},
        // 0 holds no time: the window offers 180 s, and no time can be set,
        // so switching stand-by on never stores it off.
        {0, false, 180, false, 180, -180},
        {0, false, 180, true, 180, 180},
        {0, false, 180, true, 0, 180},
        {300, true, 300, true, -5, 300},
        {1, true, 1, false, 1, -1},
        {INT_MAX, true, INT_MAX, false, INT_MAX, -INT_MAX},
        {INT_MIN, false, INT_MAX, false, INT_MAX, -INT_MAX},  // clamps, no overflow
        {-7, false, 7, true, 7, 7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stored);
        settings::SettingsPair s = storedRecord();
        s.room.SleepModeTimeoutS = row.stored;
        store(s);
        h = std::make_unique<Harness>(monitors);
        EXPECT_EQ(h->window().isSleepModeActive(), row.active);
        EXPECT_EQ(h->window().sleepModeTime(), row.seconds);
        h->window().setIsSleepModeActive(row.setActive);
        h->window().setSleepModeTime(row.setSeconds);
        h->pressOk();
        settings::SettingsPair saved;
        DeserializeSettings(settingstest::settingsPath, saved.room, saved.web);
        EXPECT_EQ(saved.room.SleepModeTimeoutS, row.saved);
        h.reset();
    }
}

TEST_F(WindowSettingsRoundTrip, LogoIsStoredAsItsPathAndTheDefaultAsEmpty)
{
    const std::string svg = files.file("room logo.svg");
    testsupport::writeFile(svg, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>\n");
    const std::string png = files.file("logo.png");
    testsupport::runShell("convert -size 4x4 xc:blue '" + png + "'");

    settings::SettingsPair s = storedRecord();
    s.room.customLogoPath = QUrl::fromLocalFile(QString::fromStdString(svg)).toString().toStdString();
    store(s);
    h = std::make_unique<Harness>(monitors);
    EXPECT_FALSE(h->window().isDefaultLogo());
    EXPECT_EQ(h->window().logoPath().toStdString(), s.room.customLogoPath);
    h->pressOk();
    EXPECT_EQ(fileText(), text(s));
    h->window().setDefaultLogo();
    h->pressOk();
    s.room.customLogoPath = "";
    EXPECT_EQ(fileText(), text(s));
    h.reset();

    // A stored file that is no SVG: the default logo, and QML hears of it.
    s.room.customLogoPath = png;
    store(s);
    h = std::make_unique<Harness>(monitors);
    EXPECT_TRUE(h->window().isDefaultLogo());
    h->pressOk();
    s.room.customLogoPath = "";
    EXPECT_EQ(fileText(), text(s));
}

TEST_F(WindowSettingsRoundTrip, ScriptDialogOffersFilesWithoutExtensionAndQuotesTheChoice)
{
    store(storedRecord());
    const QString script = QString::fromStdString(files.file("start"));
    testsupport::writeFile(script.toStdString(), "#!/bin/sh\n");
    h = std::make_unique<Harness>(monitors);
    ZRQRoomManagerWindow &w = h->window();

    QStringList offered;
    QString title;
    const QString folder = QString::fromStdString(files.path());
    onNextModal<QFileDialog>(
        [&](QFileDialog *dialog) {
            title = dialog->windowTitle();
            offered = offeredNames(dialog, folder);
            choose(dialog, script);
        },
        [&](QFileDialog *dialog) { return offeredNames(dialog, folder).contains("start"); });
    w.onAfterStartOpenPressed();
    EXPECT_TRUE(offered.contains("start")) << offered.join(' ').toStdString();
    EXPECT_EQ(title, "Open ...");
    EXPECT_EQ(w.afterStartPath(), "\"" + script + "\"");

    onNextModal<QFileDialog>([&](QFileDialog *dialog) {
        choose(dialog, script);
    });
    w.onBeforeStopOpenPressed();
    EXPECT_EQ(w.beforeStopPath(), "\"" + script + "\"");

    // A cancelled dialog changes nothing.
    onNextModal<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
    w.onAfterStartOpenPressed();
    EXPECT_EQ(w.afterStartPath(), "\"" + script + "\"");

    h->pressOk();
    settings::SettingsPair saved;
    DeserializeSettings(settingstest::settingsPath, saved.room, saved.web);
    EXPECT_EQ(saved.room.startScript, "\"" + script.toStdString() + "\"");
    EXPECT_EQ(saved.room.stopScript, "\"" + script.toStdString() + "\"");
}

TEST_F(WindowSettingsRoundTrip, AScriptPathWithADoubleQuoteIsRefusedWithAMessage)
{
    store(storedRecord());
    // The folder's name holds the quote: the operator opens it and picks the
    // file by its plain name (a typed quote would be read as a list of names).
    const std::string folder = files.file("say \"hi\"");
    std::filesystem::create_directories(folder);
    const QString script = QString::fromStdString(folder + "/start.sh");
    testsupport::writeFile(script.toStdString(), "#!/bin/sh\n");
    h = std::make_unique<Harness>(monitors);
    ZRQRoomManagerWindow &w = h->window();
    QSignalSpy changed(&w, &ZRQRoomManagerWindow::afterStartChanged);

    QString message;
    onNextModal<QFileDialog>([&](QFileDialog *dialog) {
        dialog->setDirectory(QString::fromStdString(folder));
        choose(dialog, "start.sh");
        onNextModal<QMessageBox>([&](QMessageBox *box) {
            message = box->text();
            box->accept();
        });
    });
    w.onAfterStartOpenPressed();
    EXPECT_TRUE(message.contains("double quote")) << message.toStdString();
    EXPECT_TRUE(script.contains('"'));
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(w.afterStartPath(), "\"/opt/scripts/start.sh\"");
}

TEST_F(WindowSettingsRoundTrip, LogoDialogHandsTheChosenUrlToTheSvgCheck)
{
    store(storedRecord());
    const QString svg = QString::fromStdString(files.file("logo.svg"));
    const QString noExtension = QString::fromStdString(files.file("start"));
    testsupport::writeFile(svg.toStdString(), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>\n");
    testsupport::writeFile(noExtension.toStdString(), "#!/bin/sh\n");
    const QString png = QString::fromStdString(files.file("picture.svg"));
    testsupport::runShell("convert -size 4x4 xc:blue 'png:" + png.toStdString() + "'");
    h = std::make_unique<Harness>(monitors);
    ZRQRoomManagerWindow &w = h->window();

    QStringList offered;
    QString title;
    const QString folder = QString::fromStdString(files.path());
    onNextModal<QFileDialog>(
        [&](QFileDialog *dialog) {
            title = dialog->windowTitle();
            offered = offeredNames(dialog, folder);
            choose(dialog, svg);
        },
        [&](QFileDialog *dialog) {
            const QStringList names = offeredNames(dialog, folder);
            return names.contains("logo.svg") && names.contains("picture.svg");
        });
    w.onSetLogoDialogPressed();
    EXPECT_EQ(title, "Choose an SVG file");
    EXPECT_TRUE(offered.contains("picture.svg")) << offered.join(' ').toStdString();
    EXPECT_FALSE(offered.contains("start")) << offered.join(' ').toStdString(); // "*.svg" only
    EXPECT_EQ(w.logoPath(), QUrl::fromLocalFile(svg).toString());
    EXPECT_TRUE(w.logoPath().startsWith("file:///"));

    QSignalSpy wrong(&w, &ZRQRoomManagerWindow::logoFileHasIncorrectFormat);
    onNextModal<QFileDialog>([&](QFileDialog *dialog) {
        choose(dialog, png);
    });
    w.onSetLogoDialogPressed();
    EXPECT_EQ(wrong.size(), 1);
    EXPECT_EQ(w.logoPath(), QUrl::fromLocalFile(svg).toString());

    h->pressOk();
    settings::SettingsPair saved;
    DeserializeSettings(settingstest::settingsPath, saved.room, saved.web);
    EXPECT_EQ(saved.room.customLogoPath, QUrl::fromLocalFile(svg).toString().toStdString());
}

TEST_F(WindowSettingsRoundTrip, ALogoThatIsNoRegularFileOfBoundedSizeIsRefusedWithoutWaiting)
{
    const std::string fifo = files.file("logo.svg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = files.file("big.svg");
    testsupport::writeFile(big, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>\n");
    ASSERT_EQ(truncate(big.c_str(), 64 * 1024 * 1024), 0);  // an SVG start, then 64 MiB of zeros

    // Should anything open the FIFO to read and wait for a writer, this
    // writer frees it (and says so) instead of leaving the test hanging:
    // once the test has not finished for a minute, every waiting reader is
    // given a writer that closes at once.
    std::mutex m;
    std::condition_variable cv;
    bool done = false, hung = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        std::chrono::milliseconds limit = std::chrono::seconds(60);
        while (!cv.wait_for(lock, limit, [&] { return done; })) {
            hung = true;
            limit = std::chrono::milliseconds(100);
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                close(fd);
        }
    });
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_all();
        watchdog.join();
    };

    settings::SettingsPair s = storedRecord();
    s.room.customLogoPath = fifo;
    store(s);
    h = std::make_unique<Harness>(monitors);  // the start-up reads the stored logo
    EXPECT_TRUE(h->window().isDefaultLogo());
    QSignalSpy refused(&h->window(), &ZRQRoomManagerWindow::logoFileHasIncorrectFormat);
    for (const std::string &path : {fifo, big, std::string("/dev/zero")}) {
        h->window().setLogoPath(QUrl::fromLocalFile(QString::fromStdString(path)).toString());  // picked
        h->window().setLogoPath(QString::fromStdString(path));
        EXPECT_TRUE(h->window().isDefaultLogo()) << path;
    }
    EXPECT_EQ(refused.size(), 6);
    finish();
    EXPECT_FALSE(hung) << "a read of the FIFO waited for a writer";
    h->pressOk();
    settings::SettingsPair saved;
    DeserializeSettings(settingstest::settingsPath, saved.room, saved.web);
    EXPECT_EQ(saved.room.customLogoPath, "");
}
