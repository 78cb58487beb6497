// The wait indicator's window (qrc:/main.qml) driven tick by tick on the
// offscreen platform: frame order and names, timers, size and flags.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <memory>
#include <vector>

namespace {

// Holds the single QGuiApplication for the test binary; it must exist before any
// QQmlApplicationEngine is made.
struct QtApp {
    QtApp()
    {
        // Set before the application is built, because Qt picks the platform plugin and the Quick
        // backend then; offscreen with software rendering needs no display or GPU.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        // Static, because QGuiApplication keeps referring to argc and argv for its whole lifetime.
        static int argc = 1;
        static char name[] = "wait-indicator-qml-test";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    std::unique_ptr<QGuiApplication> app;
};

QGuiApplication &application()
{
    // Built on the first call and kept until the program exits, so every test shares one
    // application.
    static QtApp qt;
    return *qt.app;
}

// Each test loads main.qml in a fresh engine, so timer and frame state start anew.
class WaitIndicatorWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        application();
        engine = std::make_unique<QQmlApplicationEngine>();
        // Set before load, so the QML sees screenIndex when it is first evaluated.
        engine->rootContext()->setContextProperty(QStringLiteral("screenIndex"), QVariant(0));
        engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
        ASSERT_EQ(engine->rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        ASSERT_NE(window, nullptr);
        // The two timers are found by class name and told apart by repeat: the repeating one is
        // the animation, the other the quit timer. If several of one kind exist, the last one
        // found wins.
        for (QObject *child : window->findChildren<QObject *>()) {
            if (qstrcmp(child->metaObject()->className(), "QQmlTimer") != 0)
                continue;
            (child->property("repeat").toBool() ? animTimer : quitTimer) = child;
        }
        ASSERT_NE(animTimer, nullptr);
        ASSERT_NE(quitTimer, nullptr);
    }

    // Emitting triggered directly advances the animation one step without waiting for the 50 ms
    // interval, so tests step the animation independently of real time.
    void tick() { QMetaObject::invokeMethod(animTimer, "triggered"); }
    QString frameName() const { return window->property("frameName").toString(); }
    int currentFrame() const { return window->property("currentFrame").toInt(); }

    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    QObject *animTimer = nullptr;
    QObject *quitTimer = nullptr;
};

// Pads the frame number to two digits, e.g. 7 gives room_00007.png and 23 gives room_00023.png.
QString nameOf(int frame)
{
    return QStringLiteral("qrc:/img/room_000%1.png").arg(frame, 2, 10, QLatin1Char('0'));
}

} // namespace

TEST_F(WaitIndicatorWindow, StartsOnTheFirstFrameWithBothTimersRunning)
{
    EXPECT_EQ(currentFrame(), 0);
    EXPECT_EQ(frameName(), QStringLiteral("qrc:/img/room_00000.png"));
    EXPECT_TRUE(animTimer->property("running").toBool());
    EXPECT_EQ(animTimer->property("interval").toInt(), 50);
    EXPECT_TRUE(quitTimer->property("running").toBool());
    EXPECT_FALSE(quitTimer->property("repeat").toBool());
    EXPECT_EQ(quitTimer->property("interval").toInt(), 60000);
}

TEST_F(WaitIndicatorWindow, FramesLoopFromZeroToThirtyNine)
{
    std::vector<int> shown;
    // 85 ticks make two full loops of 40 plus five, so the wrap from 39 back to 0 is seen twice.
    for (int i = 0; i < 85; ++i) {
        tick();
        shown.push_back(currentFrame());
        ASSERT_EQ(frameName(), nameOf(shown.back())) << "tick " << i + 1;
    }
    // After tick i+1 the frame is (i+1) mod 40, e.g. the 40th tick (i = 39) shows frame 0.
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], static_cast<int>((i + 1) % 40)) << "tick " << i + 1;
}

TEST_F(WaitIndicatorWindow, FrameNamesHaveTwoDigits)
{
    const std::pair<int, const char *> rows[] = {
        {1, "qrc:/img/room_00001.png"},  {7, "qrc:/img/room_00007.png"},
        {9, "qrc:/img/room_00009.png"},  {10, "qrc:/img/room_00010.png"},
        {23, "qrc:/img/room_00023.png"}, {39, "qrc:/img/room_00039.png"},
        {40, "qrc:/img/room_00000.png"},
    };
    // The tick count carries across rows, so each row adds only the ticks needed to reach its own
    // total.
    int ticks = 0;
    for (const auto &[upTo, name] : rows) {
        while (ticks < upTo) {
            tick();
            ++ticks;
        }
        EXPECT_EQ(frameName(), QString::fromLatin1(name)) << "after " << upTo << " ticks";
    }
}

TEST_F(WaitIndicatorWindow, EveryFrameIsEmbeddedAndShownAtFullSize)
{
    for (int frame = 0; frame < 40; ++frame) {
        // Dropping the first three characters turns the qrc URL into a resource path that QFile
        // can check.
        const QString path = nameOf(frame).mid(3); // ":/img/..."
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
        // Frame 0 is on show at the start, so ticking begins only with the second frame.
        if (frame > 0)
            tick();
        QObject *image = nullptr;
        // The image is the content child that has a source property; if several do, the last one
        // is used.
        for (QQuickItem *child : window->contentItem()->childItems())
            if (child->property("source").isValid())
                image = child;
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->property("source").toUrl(), QUrl(nameOf(frame)));
        // Checking status as well as source confirms that the embedded image actually loaded.
        EXPECT_EQ(image->property("status").toInt(), 1) << "frame " << frame << " not ready"; // Image.Ready
        EXPECT_EQ(image->property("width").toInt(), 480);
        EXPECT_EQ(image->property("height").toInt(), 320);
    }
    EXPECT_EQ(window->width(), 480);
    EXPECT_EQ(window->height(), 320);
}

TEST_F(WaitIndicatorWindow, FramelessSplashAboveEverything)
{
    const Qt::WindowFlags flags = window->flags();
    EXPECT_TRUE(flags.testFlag(Qt::SplashScreen));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::X11BypassWindowManagerHint));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->isVisible());
    const QRect screen = QGuiApplication::screens().at(0)->geometry();
    // The window is centred on the first screen, e.g. on a 1920x1080 screen at 0,0 it sits at
    // (720, 380).
    EXPECT_EQ(window->x(), (screen.width() - 480) / 2 + screen.x());
    EXPECT_EQ(window->y(), (screen.height() - 320) / 2 + screen.y());
}
