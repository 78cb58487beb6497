// Drives a page shown in a Qt WebEngine view the way a person would: waits for
// loads, asks the page's script for values, clicks elements with the mouse and
// answers the file dialogs the page opens.
#pragma once

#include <functional>
#include <string>

#include <QString>
#include <QVariant>

class QFileDialog;
class QWebEnginePage;
class QWebEngineView;

namespace webtest {

// Loads the address into the page and waits for the end of the load; returns
// its success flag (false also when it did not end in time).
bool loadAndWait(QWebEnginePage *page, const QString &url);

// Runs the script in the page and waits for its result.
QVariant runScript(QWebEnginePage *page, const QString &script);

// Waits until the page's script expression is true.
bool waitForScript(QWebEnginePage *page, const QString &expression);

// A left click in the middle of the element (CSS selector) of the view's page.
void clickElement(QWebEngineView *view, const QString &selector);

// Answers the next file dialog that opens (from inside its modal loop): the
// inspector sees it as it opened, then the dialog is accepted with the given
// selection or, when the selection is empty, rejected.
void answerNextFileDialog(const std::function<void(QFileDialog *)> &inspect, const QString &selection);

} // namespace webtest
