// The least a program can do to show the room's page: a reference for the web
// manager's benchmark (web_manager_bench), not a web manager to use. A bare
// QWebEngineView, frameless and on top, loads the address and is shown at
// once; no settings, no log, no monitors, no placement, no keyboard relay.
//
//   least_web_view URL ROUNDS
//
// Each round makes a new view (the first one starts Qt WebEngine: cold) and
// prints "LOAD_MS SHOWN_MS": from the view's construction to its loadFinished,
// and to the loaded page on screen (loaded, and the window exposed).
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEngineView>
#include <QWindow>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QUrl url(QString::fromUtf8(argv[1]));
    for (int round = 0, rounds = std::atoi(argv[2]); round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        qint64 loadMs = -1;
        auto view = std::make_unique<QWebEngineView>();
        view->setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
        QObject::connect(view.get(), &QWebEngineView::loadFinished,
                         [&](bool ok) { loadMs = ok ? clock.elapsed() : -2; });
        view->load(url);
        view->show();
        while (loadMs == -1 || !view->windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (loadMs < 0)
            return 1;
        std::printf("%lld %lld\n", static_cast<long long>(loadMs), static_cast<long long>(clock.elapsed()));
        std::fflush(stdout);
    }
    return 0;
}
