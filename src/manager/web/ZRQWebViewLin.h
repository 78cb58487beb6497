// ZRQWebViewLin: the web manager window on Linux desktops. Adds to the base the
// placement on a monitor (WebManagerPlacement), the return to the monitor's
// full geometry when a full-screen window comes back from being minimized, and
// the relay of Qt's virtual keyboard (QT_IM_MODULE exactly "qtvirtualkeyboard")
// to the desktop's on-screen keyboard: the program fly-vkbd on the Fly desktop
// ("--minimizetotray" hides it, no argument shows it), elsewhere the Onboard
// service over the D-Bus session bus ("Show", "Hide").
//
// Main thread only. A keyboard that is missing, fails or hangs is ignored: the
// window keeps working without it, and nothing here waits for it.
//
// The application must end through its event loop (QCoreApplication::quit
// and exec's return, which emits aboutToQuit), and the first window must be
// made before any text field of the application has had the focus: then Qt's
// virtual keyboard is hidden before it tears its panel down, and the
// application ends cleanly after the panel was shown.
#pragma once

#include <chrono>
#include <memory>

#include <QProcess>
#include <QTimer>

#include "manager/web/ZRQWebViewBase.h"

class ZRQWebViewLin : public ZRQWebViewBase {
public:
    explicit ZRQWebViewLin(bool mayClose);
    ~ZRQWebViewLin() override;

    void reshow() override;
    void placeOnMonitor(int code, const std::shared_ptr<kv::Monitor> &monitor) override;

    // Whether the window relays the input method's visibility (fixed at
    // construction by QT_IM_MODULE).
    bool relaysKeyboard() const { return m_relay != Relay::None; }
    // How long a fly-vkbd command may run before it is ended (30 s unless
    // changed); applies from the next command on.
    void setKeyboardCommandLimit(std::chrono::milliseconds limit);

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class Relay { None, Onboard, FlyProgram };

    void onInputMethodVisibleChanged();
    void sendOnboard(bool visible);
    // fly-vkbd runs one command at a time; a change that comes while one runs
    // is sent when it has ended, and only the latest one.
    void runFlyCommand(bool visible);
    void flyCommandEnded();

    Relay m_relay = Relay::None;
    // The fly-vkbd instance started with the window (kept for its lifetime).
    std::unique_ptr<QProcess> m_keyboardProcess;
    std::weak_ptr<kv::Monitor> m_monitor;

    // The fly-vkbd command that runs now, the state wanted last (1 shown, 0
    // hidden), the state last sent, and the limit after which a hung command
    // is ended.
    std::unique_ptr<QProcess> m_flyCommand;
    int m_flyWanted = -1;
    int m_flySent = -1;
    QTimer m_flyTimeout;
};
