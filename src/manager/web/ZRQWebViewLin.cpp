#include "manager/web/ZRQWebViewLin.h"

#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QHideEvent>
#include <QInputMethod>
#include <QPointer>
#include <QWindowStateChangeEvent>

#include "manager/web/WebManagerPlacement.h"
#include "monitors/Monitor.h"
#include "monitors/ZR_DetectDesktopShell.h"

namespace {

const QString flyKeyboardProgram = QStringLiteral("fly-vkbd");
const QString flyKeyboardTrayArgument = QStringLiteral("--minimizetotray");

const QString onboardService = QStringLiteral("org.onboard.Onboard");
const QString onboardPath = QStringLiteral("/org/onboard/Onboard/Keyboard");
const QString onboardInterface = QStringLiteral("org.onboard.Onboard.Keyboard");

// A fly-vkbd command that has not ended after this long is ended.
constexpr int flyCommandLimitMs = 30000;

bool virtualKeyboardModule()
{
    return qgetenv("QT_IM_MODULE") == "qtvirtualkeyboard";
}

// Qt's virtual keyboard (5.15) destroys its panel's view when the application
// is about to quit, but leaves the panel marked as shown: the next focus change
// (the window's own destruction) then reaches the destroyed view and ends the
// process with a crash. The keyboard is hidden first, from a handler that must
// run before the virtual keyboard's own one: it is connected with the first
// window, before any text field can have had the focus (the virtual keyboard
// connects its handler at the first focus on a text field).
void hideKeyboardBeforeQuit()
{
    static QPointer<QCoreApplication> connectedTo;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || connectedTo == app)
        return;
    connectedTo = app;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { QGuiApplication::inputMethod()->hide(); });
}

} // namespace

ZRQWebViewLin::ZRQWebViewLin(bool mayClose)
    : ZRQWebViewBase(mayClose), m_keyboardProcess(std::make_unique<QProcess>())
{
    m_flyTimeout.setSingleShot(true);
    m_flyTimeout.setInterval(flyCommandLimitMs);
    hideKeyboardBeforeQuit();
    if (!virtualKeyboardModule())
        return;

    connect(QGuiApplication::inputMethod(), &QInputMethod::visibleChanged, this,
            &ZRQWebViewLin::onInputMethodVisibleChanged, Qt::DirectConnection);

    if (ZR_DetectDesktopShell::instance().isFly()) {
        m_relay = Relay::FlyProgram;
        connect(&m_flyTimeout, &QTimer::timeout, this, [this] {
            if (m_flyCommand)
                m_flyCommand->kill();
        });
        m_keyboardProcess->start(flyKeyboardProgram, {flyKeyboardTrayArgument}, QIODevice::ReadWrite);
    } else {
        m_relay = Relay::Onboard;
    }
}

ZRQWebViewLin::~ZRQWebViewLin()
{
    // The window is closed only by QWidget's destructor, after this one; the
    // input method hides then, and that must not reach this class any more.
    QObject::disconnect(QGuiApplication::inputMethod(), nullptr, this, nullptr);
    m_flyTimeout.stop();
    if (m_flyCommand) {
        m_flyCommand->disconnect(this);
        m_flyCommand.reset();
    }
    m_monitor.reset();
    m_keyboardProcess.reset();
}

void ZRQWebViewLin::setKeyboardCommandLimit(std::chrono::milliseconds limit)
{
    m_flyTimeout.setInterval(static_cast<int>(limit.count()));
}

void ZRQWebViewLin::reshow()
{
    if (isFullScreen())
        showFullScreen();
    else
        show();
}

void ZRQWebViewLin::placeOnMonitor(int code, const std::shared_ptr<kv::Monitor> &monitor)
{
    setPlacementCode(code);
    m_monitor = monitor;

    const auto area = monitor->getWorkingAreaGeometry();
    const auto rect = WebManagerPlacement::windowRect(code, static_cast<int>(area.x), static_cast<int>(area.y),
                                                      static_cast<int>(area.width), static_cast<int>(area.height));
    if (code == FullScreen) {
        if (ZR_DetectDesktopShell::instance().isFly())
            showNormal();
        setGeometry(*rect);
        showFullScreen();
        return;
    }
    if (rect)
        setGeometry(*rect);
    showNormal();
}

void ZRQWebViewLin::closeEvent(QCloseEvent *event)
{
    if (mayClose()) {
        QWidget::closeEvent(event);
        return;
    }
    showNormal();
    showMinimized();
    event->ignore();
}

void ZRQWebViewLin::hideEvent(QHideEvent *event)
{
    // Past QWebEngineView's handler on purpose: the page is not told that it
    // is hidden, so a load started for a hidden window goes on and finishes.
    QWidget::hideEvent(event);
}

void ZRQWebViewLin::changeEvent(QEvent *event)
{
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto *stateEvent = static_cast<QWindowStateChangeEvent *>(event);
    if (stateEvent->oldState() != Qt::WindowMinimized || !isFullScreenPlacement())
        return;
    if (const auto monitor = m_monitor.lock()) {
        const auto full = monitor->getGeometry();
        setGeometry(static_cast<int>(full.x), static_cast<int>(full.y), static_cast<int>(full.width),
                    static_cast<int>(full.height));
    }
}

void ZRQWebViewLin::onInputMethodVisibleChanged()
{
    if (!virtualKeyboardModule())
        return;
    const bool visible = QGuiApplication::inputMethod()->isVisible();
    if (m_relay == Relay::FlyProgram)
        runFlyCommand(visible);
    else if (m_relay == Relay::Onboard)
        sendOnboard(visible);
}

void ZRQWebViewLin::sendOnboard(bool visible)
{
    // A plain call, not a QDBusInterface: no introspection when the window is
    // made (a keyboard started later still gets the calls) and no wait for a
    // reply (a hung keyboard never blocks the window).
    auto call = QDBusMessage::createMethodCall(onboardService, onboardPath, onboardInterface,
                                               visible ? QStringLiteral("Show") : QStringLiteral("Hide"));
    QDBusConnection::sessionBus().send(call);
}

void ZRQWebViewLin::runFlyCommand(bool visible)
{
    m_flyWanted = visible ? 1 : 0;
    if (m_flyCommand)
        return;

    m_flyCommand = std::make_unique<QProcess>();
    m_flySent = m_flyWanted;
    connect(m_flyCommand.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &ZRQWebViewLin::flyCommandEnded);
    connect(m_flyCommand.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            flyCommandEnded();
    });
    m_flyTimeout.start();
    if (visible)
        m_flyCommand->start(flyKeyboardProgram, QStringList(), QIODevice::ReadWrite);
    else
        m_flyCommand->start(flyKeyboardProgram, {flyKeyboardTrayArgument}, QIODevice::ReadWrite);
}

void ZRQWebViewLin::flyCommandEnded()
{
    m_flyTimeout.stop();
    if (!m_flyCommand)
        return;
    // Still inside the process's own signal: delete it once that returns.
    m_flyCommand->disconnect(this);
    m_flyCommand.release()->deleteLater();
    if (m_flyWanted != m_flySent)
        runFlyCommand(m_flyWanted == 1);
}
