#include "PageDriver.h"

#include <QCoreApplication>
#include <QImage>
#include <QQuickItemGrabResult>
#include <QtTest/QTest>

#include <algorithm>
#include <tuple>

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

namespace {

// Items a Repeater or a view makes have no QObject parent in the window's
// tree, only a parent item: search the item tree as well.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

QQuickItem *PageDriver::item(const char *objectName) const
{
    if (!window())
        return nullptr;
    const QString name = QString::fromUtf8(objectName);
    if (auto *found = window()->findChild<QQuickItem *>(name))
        return found;
    return findItem(window()->contentItem(), name);
}

void PageDriver::click(QQuickItem *target) const
{
    if (!target)
        return;
    // A page taller than the window scrolls: bring the item into view first,
    // as the operator would.
    for (QQuickItem *p = target->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable"))
            continue;
        const qreal height = p->height();
        const qreal top = target->mapRectToItem(p, QRectF(0, 0, target->width(), target->height())).top();
        const qreal bottom = top + target->height();
        const qreal contentY = p->property("contentY").toReal();
        if (top < 0)
            p->setProperty("contentY", contentY + top);
        else if (bottom > height)
            p->setProperty("contentY", contentY + std::min(top, bottom - height));
    }
    const QPointF centre(target->width() / 2, target->height() / 2);
    QTest::mouseClick(window(), Qt::LeftButton, {}, target->mapToScene(centre).toPoint());
}

QString PageDriver::title() const
{
    QQuickItem *t = item("headerTitle");
    return t ? t->property("text").toString() : QString();
}

QImage PageDriver::grab() const
{
    // What the page queued while it was built (image loads, delayed paints)
    // runs first, as it would before the operator sees the page.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QImage image = window()->grabWindow();
    if (image.isNull()) {
        auto grab = window()->contentItem()->grabToImage();
        if (!grab)
            return image;
        bool ready = false;
        QObject::connect(grab.data(), &QQuickItemGrabResult::ready, [&ready] { ready = true; });
        while (!ready)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        image = grab->image();
    }
    return image;
}

bool PageDriver::screenshot(const QString &path) const
{
    const QImage image = grab();
    return !image.isNull() && image.save(path);
}

void PageDriver::pick(const char *boxName, int row) const
{
    QQuickItem *box = item(boxName);
    if (!box)
        return;
    if (!box->property("opened").toBool())
        click(box);
    QQuickItem *list = item((std::string(boxName) + "List").c_str());
    // The list makes its rows when it is laid out, after it opened.
    QQuickItem *rowItem = nullptr;
    (void)QTest::qWaitFor([&] {
        if (!box->property("opened").toBool() || !list)
            return false;
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0 /* Beginning */));
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, rowItem), Q_ARG(int, row));
        return rowItem != nullptr && rowItem->height() > 0;
    }, 10000);
    if (!rowItem)
        return;
    QTest::mouseClick(window(), Qt::LeftButton, {},
                      rowItem->mapToScene(QPointF(rowItem->width() / 2, rowItem->height() / 2)).toPoint());
    (void)QTest::qWaitFor([box] { return !box->property("opened").toBool(); }, 10000);
}

namespace {

// Close to the accent colour #0097A7 once drawn over white (antialiased
// edges count as neither).
bool accent(QRgb c) { return qRed(c) < 90 && qGreen(c) > 120 && qBlue(c) > 130 && qBlue(c) - qRed(c) > 60; }
bool background(QRgb c) { return qRed(c) > 235 && qGreen(c) > 235 && qBlue(c) > 235; }

} // namespace

std::string logoFrameFaults(const QImage &grabbed, QQuickItem *field)
{
    if (grabbed.isNull() || !field)
        return "no image or no field";
    const QImage image = grabbed.convertToFormat(QImage::Format_RGB32);
    const QRect r = field->mapRectToScene(QRectF(0, 0, field->width(), field->height())).toAlignedRect();
    const int radius = 10;
    std::string faults;
    // One line just inside each edge, between the corners: counts dashes.
    auto dashes = [&](QPoint from, QPoint step, int length) {
        int runs = 0, accentPixels = 0, backgroundPixels = 0;
        bool inRun = false;
        for (int i = 0; i < length; ++i) {
            const QPoint p = from + step * i;
            if (!image.rect().contains(p))
                continue;
            const QRgb c = image.pixel(p);
            const bool a = accent(c);
            accentPixels += a;
            backgroundPixels += background(c);
            if (a && !inRun)
                ++runs;
            inRun = a;
        }
        return std::make_tuple(runs, accentPixels, backgroundPixels);
    };
    struct Edge { const char *name; QPoint from, step; int length; };
    const Edge edges[] = {
        {"top", QPoint(r.left() + radius, r.top() + 1), QPoint(1, 0), r.width() - 2 * radius},
        {"bottom", QPoint(r.left() + radius, r.bottom() - 1), QPoint(1, 0), r.width() - 2 * radius},
        {"left", QPoint(r.left() + 1, r.top() + radius), QPoint(0, 1), r.height() - 2 * radius},
        {"right", QPoint(r.right() - 1, r.top() + radius), QPoint(0, 1), r.height() - 2 * radius},
    };
    for (const Edge &e : edges) {
        const auto [runs, accentPixels, backgroundPixels] = dashes(e.from, e.step, e.length);
        // Dashes and gaps of equal length: about a third of the line each at least.
        if (runs < 2 || accentPixels * 3 < e.length || backgroundPixels * 3 < e.length)
            faults += std::string(e.name) + " edge: " + std::to_string(runs) + " dashes, " +
                      std::to_string(accentPixels) + " accent and " + std::to_string(backgroundPixels) +
                      " background pixels of " + std::to_string(e.length) + "; ";
    }
    // Each corner: the arc crosses the corner square's diagonal.
    const QPoint corners[] = {r.topLeft(), QPoint(r.right(), r.top()), QPoint(r.left(), r.bottom()), r.bottomRight()};
    for (const QPoint &c : corners) {
        const int sx = c.x() == r.left() ? 1 : -1;
        const int sy = c.y() == r.top() ? 1 : -1;
        bool drawn = false;
        for (int i = 0; i < radius && !drawn; ++i) {
            const QPoint p(c.x() + sx * i, c.y() + sy * i);
            drawn = image.rect().contains(p) && accent(image.pixel(p));
        }
        if (!drawn)
            faults += "corner at " + std::to_string(c.x()) + "," + std::to_string(c.y()) + " not drawn; ";
    }
    return faults;
}

} // namespace windowtest
