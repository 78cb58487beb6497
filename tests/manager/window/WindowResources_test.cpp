// The settings window's resources: every icon the pages name is there and
// draws, the application icon holds its eight sizes, the tray bitmaps, the
// fonts and the six catalogues are in place.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSet>

#include "WindowHarness.h"
#include "manager/window/WindowResources.h"

TEST(WindowResources, EveryIconIsThereAndDraws)
{
    windowtest::application();
    initWindowResources();
    const char *icons[] = {
        "Logo", "action", "actionMenuActive", "applicationMenu", "applicationMenuActive", "webManagerMenu",
        "webManagerMenuActive", "activityMenu", "activityMenuActive", "otherMenu", "otherMenuActive",
        "actionPlayInactive", "actionPlayActive", "actionStopInactive", "actionStopActive", "actionRestartInactive",
        "actionRestartActive", "close", "arrowDropDown", "check", "defaultRoomLogo", "england", "russia",
        "portugal", "poland", "spain", "korean", "remove", "tip", "tipWhite", "exitWhite"};
    for (const char *name : icons) {
        const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
        QImageReader reader(path);
        reader.setScaledSize(QSize(48, 48));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << name << ": " << reader.errorString().toStdString();
        // Something is drawn: not every pixel is fully transparent.
        bool drawn = false;
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height() && !drawn; ++y)
            for (int x = 0; x < argb.width() && !drawn; ++x)
                drawn = qAlpha(argb.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn) << name;
    }
}

TEST(WindowResources, ApplicationIconHoldsItsEightSizes)
{
    windowtest::application();
    initWindowResources();
    QImageReader reader(QStringLiteral(":/images/service.ico"));
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    QSet<int> sides;
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << i;
        EXPECT_EQ(image.width(), image.height());
        EXPECT_TRUE(image.hasAlphaChannel()) << image.width();
        sides.insert(image.width());
    }
    EXPECT_EQ(sides, (QSet<int>{16, 24, 32, 36, 48, 64, 128, 256}));
    EXPECT_EQ(reader.imageCount(), 8);
}

TEST(WindowResources, TrayBitmapsFontsAndCataloguesAreThere)
{
    windowtest::application();
    initWindowResources();
    EXPECT_EQ(QImage(":/images/service-tray-16.png").size(), QSize(16, 16));
    EXPECT_EQ(QImage(":/images/service-tray-32.png").size(), QSize(32, 32));
    for (const char *font : {":/fonts/Roboto-Regular.ttf", ":/fonts/Roboto-Medium.ttf"})
        EXPECT_GT(QFile(font).size(), 10000) << font;
    for (const char *code : {"en", "ru", "pt", "pl", "es", "ko"})
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/languages/roomManager_%1.qm").arg(code))) << code;
    EXPECT_TRUE(QFile::exists(":/qml/main.qml"));
}
