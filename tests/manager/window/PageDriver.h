// Test support for the settings window's QML pages: the real window loaded
// by the harness, items found by objectName, mouse clicks on them, the
// catalogue swap the application does on a language change, screenshots.
#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTranslator>

#include <memory>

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
    // Saves the window's content as a PNG; false when nothing was grabbed.
    bool screenshot(const QString &path) const;

private:
    std::unique_ptr<Harness> m_harness;
    std::unique_ptr<QTranslator> m_translator;
};

} // namespace windowtest
