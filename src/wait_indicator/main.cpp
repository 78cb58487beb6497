// kestrova-room-wait-indicator: the wait animation, one splash window per
// screen, shown while the room service restarts the room. The service stops it;
// otherwise it quits by itself after 60 seconds.
#include "foundation/process/ArgvBuffer.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QTimer>
#include <QUrl>

namespace {
// How long the program runs when nobody stops it. Each window quits after the
// same time; this one also covers a program that could not show any window.
constexpr int selfQuitMs = 60000;
}

int main(int argc, char *argv[])
{
    ArgvBuffer args(argc, argv);
    int count = args.size();
    QGuiApplication app(count, args.data());

    QTimer::singleShot(selfQuitMs, &app, &QCoreApplication::quit);

    QQmlApplicationEngine engine;
    const QUrl url(QStringLiteral("qrc:/main.qml"), QUrl::TolerantMode);
    for (int i = 0; i < QGuiApplication::screens().size(); ++i) {
        engine.rootContext()->setContextProperty(QStringLiteral("screenIndex"), i);
        engine.load(url);
    }
    return app.exec();
}
