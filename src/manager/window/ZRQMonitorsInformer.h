// ZRQMonitorsInformer: the monitor identification overlays. On request every
// monitor shows, for three seconds, a small square near its bottom-left corner
// with the monitor's index (qrc:/qml/QMWindowMonitorInfo.qml), so the numbers
// in the settings window's monitor lists can be matched to the screens. A
// request while the overlays are up is ignored.
//
// Main (Qt) thread only. A failed monitors request is an error record in the
// application log; the informer stays ready for the next request.
#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

class QQmlApplicationEngine;
class ZRQRoomManagerWindow;
namespace kv {
class ZR_IMonitorsManager;
}

class ZRQMonitorsInformer : public QObject {
    Q_OBJECT
public:
    static constexpr int showTimeMs = 3000;

    ZRQMonitorsInformer(std::shared_ptr<QQmlApplicationEngine> engine,
                        std::shared_ptr<ZRQRoomManagerWindow> window,
                        std::shared_ptr<kv::ZR_IMonitorsManager> manager);
    ~ZRQMonitorsInformer() override;

    // The overlays shown now (for tests and diagnostics).
    const QList<QObject *> &windows() const { return m_windows; }

signals:
    void onShowMonitorInformationWindows();

public slots:
    void showMonitorInformationWindows();

private:
    void removeWindows();

    std::shared_ptr<QQmlApplicationEngine> m_engine;
    std::shared_ptr<kv::ZR_IMonitorsManager> m_manager;
    std::atomic<bool> m_canShow{true};
    QTimer m_timer{this};
    QList<QObject *> m_windows;
};
