// Shows the manager's tray icon and reports on standard output what it does:
// "ready", the menu entries' texts, "show" for fireShowWindow, "exit" for
// fireExit. With "--untranslated" the entries keep their empty texts.
#include <cstdio>
#include <cstring>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>

#include "manager/ZRQRMTrayIcon.h"

static void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const bool untranslated = argc > 1 && std::strcmp(argv[1], "--untranslated") == 0;

    ZRQRMTrayIcon tray;
    QObject::connect(&tray, &ZRQRMTrayIcon::fireShowWindow, [] { say("show"); });
    QObject::connect(&tray, &ZRQRMTrayIcon::fireExit, [] { say("exit"); });
    if (!untranslated)
        tray.retranslateUi();
    QStringList texts;
    for (QAction *action : static_cast<QSystemTrayIcon &>(tray).contextMenu()->actions())
        texts << "[" + action->text() + "]";
    say("menu " + texts.join(" "));
    say("tooltip " + tray.toolTip());
    say(QString("visible %1 icon %2").arg(tray.isVisible()).arg(!tray.icon().isNull()));
    QTimer::singleShot(0, [] { say("ready"); });
    return app.exec();
}
