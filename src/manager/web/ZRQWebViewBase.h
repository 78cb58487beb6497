// ZRQWebViewBase: the web manager's window. A frameless, always-on-top Qt
// WebEngine view without a context menu that remembers how it was last placed,
// takes every new window the page asks for into a hidden second view (nothing
// but this one window is ever shown), and refuses the user's close request
// unless it was built with the may-close flag. Concrete windows add the
// placement on a monitor (ZRQWebViewLin).
//
// Main thread only. Nothing here fails or writes a record.
#pragma once

#include <memory>

#include <QWebEngineView>

namespace kv {
class Monitor;
}

class ZRQWebViewBase : public QWebEngineView {
    Q_OBJECT

public:
    // Placement codes of placeOnMonitor.
    enum PlacementCode : int { LeftStrip = 0, RightStrip = 1, FullScreen = 2 };

    explicit ZRQWebViewBase(bool mayClose);
    ~ZRQWebViewBase() override;

    // Shows the window again in its current mode (full screen or normal).
    virtual void reshow() = 0;
    // Places the window on the monitor by the code (see PlacementCode) and
    // shows it.
    virtual void placeOnMonitor(int code, const std::shared_ptr<kv::Monitor> &monitor) = 0;

    // The code of the last placement; 0 before the first one.
    int placementCode() const { return m_placementCode; }
    bool isFullScreenPlacement() const { return m_placementCode == FullScreen; }
    bool mayClose() const { return m_mayClose; }

protected:
    void closeEvent(QCloseEvent *event) override;
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType type) override;

    void setPlacementCode(int code) { m_placementCode = code; }

private:
    int m_placementCode = 0;
    // Never shown: the page's new tabs, windows and dialogs load here.
    std::unique_ptr<QWebEngineView> m_secondView;
    bool m_mayClose;
};
