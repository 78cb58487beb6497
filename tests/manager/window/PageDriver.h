// Test support for the settings window's QML pages: the real window loaded
// by the harness, items found by objectName, mouse clicks on them, the
// catalogue swap the application does on a language change, screenshots.
#pragma once

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTranslator>

#include <memory>
#include <string>

#include "WindowHarness.h"

namespace windowtest {

class PageDriver {
public:
    explicit PageDriver(std::shared_ptr<kv::ZR_IMonitorsManager> monitors);
    ~PageDriver();

    Harness &harness() { return *m_harness; }
    QQuickWindow *window() const;
    QQuickItem *item(const char *objectName) const;
    // Clicks the item's centre (or the given point of it).
    void click(QQuickItem *item) const;
    void click(const char *objectName) const { click(item(objectName)); }
    void openPage(const char *menuButton) const { click(menuButton); }
    // Header title as shown.
    QString title() const;
    // The window's content once the events already queued have run (a null
    // image when nothing could be grabbed).
    QImage grab() const;
    // Saves the window's content as a PNG; false when nothing was grabbed.
    bool screenshot(const QString &path) const;
    // Picks a row of an open-able drop-down as the operator does: a click on
    // the box opens its list, a click on the row picks it.
    void pick(const char *boxName, int row) const;

private:
    std::unique_ptr<Harness> m_harness;
    std::unique_ptr<QTranslator> m_translator;
};

// What a grabbed image shows of the logo field's frame: dashes along each
// straight part (accent-coloured runs with gaps between them) and a drawn
// corner at each of the four corners. Empty when it is all there, else what
// is missing.
std::string logoFrameFaults(const QImage &image, QQuickItem *field);

} // namespace windowtest
