// Shows the web manager window with a page that has a text field, clicks into
// the field until Qt's virtual keyboard shows (QT_IM_MODULE=qtvirtualkeyboard
// comes from the caller), then ends as the room manager does: the event loop
// is quit, and the application's objects and the application go after exec
// has returned. Writes "keyboard shown" once the keyboard shows and "ended"
// after the application is gone; exits with exec's result, 2 when a step did
// not happen.
//
//   web-view-exit-probe after-quit    the window outlives the event loop
//   web-view-exit-probe before-quit   the window goes while the keyboard shows
//   web-view-exit-probe other-field   the keyboard shows for a text field of
//                                     another window of the application, which
//                                     outlives the event loop (the room
//                                     manager's other windows have fields too)
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QVariant>

#include "manager/web/ZRQWebViewLin.h"
#include "manager/web/ZRQWebViewPage.h"

namespace {

// Only ends a failing wait; far above what a step takes on a loaded machine.
constexpr int waitLimitMs = 120000;

int fail(const char *what)
{
    std::fprintf(stderr, "web-view-exit-probe: %s\n", what);
    return 2;
}

QVariant runScript(QWebEnginePage *page, const QString &script)
{
    bool done = false;
    QVariant value;
    page->runJavaScript(script, [&](const QVariant &v) {
        value = v;
        done = true;
    });
    (void)QTest::qWaitFor([&] { return done; }, waitLimitMs);
    return value;
}

// Clicks into the page's text field; true once the keyboard shows.
bool showKeyboardForThePage(ZRQWebViewLin &window, QWebEnginePage *page)
{
    // No window manager: the window gets the focus a touch would give it.
    window.activateWindow();
    if (!QTest::qWaitFor([&] { return window.isActiveWindow(); }, waitLimitMs))
        return fail("the window did not become active"), false;
    const QVariantList xy = runScript(page, QStringLiteral("(function(){var r=document.getElementById('text')"
                                                           ".getBoundingClientRect();"
                                                           "return [r.left+r.width/2, r.top+r.height/2];})()"))
                                .toList();
    if (xy.size() != 2)
        return fail("the text field was not found"), false;
    if (!QTest::qWaitFor([&] { return window.focusProxy() != nullptr; }, waitLimitMs))
        return fail("the page has no input widget"), false;
    QTest::mouseClick(window.focusProxy(), Qt::LeftButton, {},
                      QPoint(static_cast<int>(xy[0].toDouble()), static_cast<int>(xy[1].toDouble())));
    if (!QTest::qWaitFor([] { return QGuiApplication::inputMethod()->isVisible(); }, waitLimitMs))
        return fail("the keyboard did not show"), false;
    return true;
}

// Focuses the field of a window of its own; true once the keyboard shows.
bool showKeyboardForTheField(QLineEdit &field)
{
    field.setGeometry(900, 0, 300, 40);
    field.show();
    field.activateWindow();
    if (!QTest::qWaitFor([&] { return field.isActiveWindow(); }, waitLimitMs))
        return fail("the other window did not become active"), false;
    field.setFocus();
    QGuiApplication::inputMethod()->show();
    if (!QTest::qWaitFor([] { return QGuiApplication::inputMethod()->isVisible(); }, waitLimitMs))
        return fail("the keyboard did not show"), false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    int result = 0;
    {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QApplication app(argc, argv);
        auto page = std::make_unique<ZRQWebViewPage>();
        auto window = std::make_unique<ZRQWebViewLin>(true);
        std::unique_ptr<QLineEdit> field;
        window->setPage(page.get());
        window->setGeometry(0, 0, 800, 600);
        window->show();

        bool loaded = false;
        QObject::connect(page.get(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
        page->setHtml(QStringLiteral("<html><head><title>Exit</title></head><body>"
                                     "<input id='text' style='width:300px;height:40px'></body></html>"));
        if (!QTest::qWaitFor([&] { return loaded; }, waitLimitMs))
            return fail("the page did not load");

        if (mode == "other-field") {
            field = std::make_unique<QLineEdit>();
            if (!showKeyboardForTheField(*field))
                return 2;
        } else if (!showKeyboardForThePage(*window, page.get())) {
            return 2;
        }
        std::printf("keyboard shown\n");
        std::fflush(stdout);

        if (mode == "before-quit") {
            window.reset();
            page.reset();
        }
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        result = app.exec();
        field.reset();
        window.reset();
        page.reset();
    }
    std::printf("ended\n");
    std::fflush(stdout);
    return result;
}
