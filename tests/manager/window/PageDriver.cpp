#include "PageDriver.h"

#include <QCoreApplication>
#include <QQuickItemGrabResult>
#include <QtTest/QTest>

namespace windowtest {

PageDriver::PageDriver(std::shared_ptr<kv::ZR_IMonitorsManager> monitors)
{
    m_harness = std::make_unique<Harness>(
        std::move(monitors), std::map<QString, QUrl>{{QStringLiteral("qrc:/qml/main.qml"),
                                                       QUrl(QStringLiteral("qrc:/qml/main.qml"))}});
    // What the application does on a language change: swap the catalogue,
    // then let the window re-translate itself.
    QObject::connect(&m_harness->window(), &ZRQRoomManagerWindow::fireRetranslate, &m_harness->window(),
                     [this](const QString &code) {
                         if (m_translator)
                             QCoreApplication::removeTranslator(m_translator.get());
                         m_translator = std::make_unique<QTranslator>();
                         if (m_translator->load(QStringLiteral(":/languages/roomManager_") + code + ".qm"))
                             QCoreApplication::installTranslator(m_translator.get());
                         m_harness->window().retranslateUi(code);
                     });
    m_harness->window().showWindow();
    if (!QTest::qWaitForWindowExposed(window()))
        qWarning("settings window not exposed");
}

PageDriver::~PageDriver()
{
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator.get());
}

QQuickWindow *PageDriver::window() const { return m_harness->window().rootWindow(); }

QQuickItem *PageDriver::item(const char *objectName) const
{
    return window() ? window()->findChild<QQuickItem *>(QString::fromUtf8(objectName)) : nullptr;
}

void PageDriver::click(QQuickItem *target) const
{
    if (!target)
        return;
    const QPointF centre(target->width() / 2, target->height() / 2);
    QTest::mouseClick(window(), Qt::LeftButton, {}, target->mapToScene(centre).toPoint());
}

QString PageDriver::title() const
{
    QQuickItem *t = item("headerTitle");
    return t ? t->property("text").toString() : QString();
}

bool PageDriver::screenshot(const QString &path) const
{
    QImage image = window()->grabWindow();
    if (image.isNull()) {
        auto grab = window()->contentItem()->grabToImage();
        if (!grab)
            return false;
        bool ready = false;
        QObject::connect(grab.data(), &QQuickItemGrabResult::ready, [&ready] { ready = true; });
        while (!ready)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        image = grab->image();
    }
    return !image.isNull() && image.save(path);
}

} // namespace windowtest
