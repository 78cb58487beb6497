#include "PageDriver.h"

#include <memory>

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "WebRig.h"

namespace webtest {

bool loadAndWait(QWebEnginePage *page, const QString &url)
{
    auto result = std::make_shared<int>(-1);
    const auto connection =
        QObject::connect(page, &QWebEnginePage::loadFinished, [result](bool ok) { *result = ok ? 1 : 0; });
    page->load(QUrl(url));
    waitFor([&] { return *result >= 0; });
    QObject::disconnect(connection);
    return *result == 1;
}

QVariant runScript(QWebEnginePage *page, const QString &script)
{
    auto done = std::make_shared<bool>(false);
    auto value = std::make_shared<QVariant>();
    page->runJavaScript(script, [done, value](const QVariant &v) {
        *value = v;
        *done = true;
    });
    waitFor([&] { return *done; });
    return *value;
}

bool waitForScript(QWebEnginePage *page, const QString &expression)
{
    return waitFor([&] { return runScript(page, expression).toBool(); });
}

void clickElement(QWebEngineView *view, const QString &selector)
{
    const QVariant rect = runScript(view->page(), QStringLiteral("(function(){var r=document.querySelector('%1')"
                                                                 ".getBoundingClientRect();"
                                                                 "return [r.left+r.width/2, r.top+r.height/2];})()")
                                                      .arg(selector));
    const QVariantList xy = rect.toList();
    ASSERT_EQ(xy.size(), 2) << selector.toStdString();
    const QPoint at(static_cast<int>(xy[0].toDouble()), static_cast<int>(xy[1].toDouble()));
    // The page's input goes through the view's render widget.
    ASSERT_TRUE(waitFor([view] { return view->focusProxy() != nullptr; }));
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, at);
}

void answerNextFileDialog(const std::function<void(QFileDialog *)> &inspect, const QString &selection)
{
    auto timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, inspect, selection] {
        QFileDialog *dialog = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                dialog = d;
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        if (inspect)
            inspect(dialog);
        if (selection.isEmpty()) {
            dialog->reject();
        } else {
            // QFileDialog::selectFile writes the name into the dialog's file
            // name box only while that box does not have the keyboard focus,
            // and the box takes it when the dialog is activated. On a busy
            // machine the activation came first: the box stayed empty, accept()
            // found nothing chosen and the dialog stayed open, holding the case
            // in its exec() until ctest's limit. With the focus taken off the
            // box first, the name is written either way.
            if (QWidget *focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(selection);
            // QFileDialog's accept() (protected) checks the selection as the
            // dialog's own button would.
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    timer->start();
}

} // namespace webtest
