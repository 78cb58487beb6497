// Render helpers without a display: the default surface format and the image
// conversions.
#include "manager/ZR_RendersHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <QCoreApplication>
#include <QImage>
#include <QSurfaceFormat>

#include "foundation/files/Image.h"

TEST(SurfaceFormat, SamplesFromTheEnvironment)
{
    struct {
        const char *value; // nullptr: unset
        int samples;
    } cases[] = {{nullptr, 7}, {"4", 4}, {"", 0}, {"many", 0}, {"010", 10}, {"0x10", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("QT_CLIENT_OPENGL_SAMPLES", c.value, 1);
        else
            unsetenv("QT_CLIENT_OPENGL_SAMPLES");
        QSurfaceFormat format;
        format.setSamples(7);
        format.setDepthBufferSize(24);
        format.setStencilBufferSize(8);
        setUpDefaultSurfaceFormat(format);
        EXPECT_EQ(format.samples(), c.samples);
        EXPECT_EQ(format.depthBufferSize(), 0);
        EXPECT_EQ(format.stencilBufferSize(), 0);
        EXPECT_EQ(format.redBufferSize(), 8);
        EXPECT_EQ(format.greenBufferSize(), 8);
        EXPECT_EQ(format.blueBufferSize(), 8);
        EXPECT_EQ(format.alphaBufferSize(), 8);
        EXPECT_EQ(format.renderableType(), QSurfaceFormat::DefaultRenderableType);
    }
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
    QSurfaceFormat format;
    setUpDefaultSurfaceFormat(format);
    EXPECT_EQ(format.renderableType(), QSurfaceFormat::OpenGLES);
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES, false);
}

TEST(ImageFromQImage, NullImageGivesNothing)
{
    EXPECT_FALSE(imageFromQImage(QImage()));
}

TEST(ImageFromQImage, PixelsTightlyPackedWithRedAndBlueSwapped)
{
    // Width 3: RGB888 rows are padded to 12 bytes, the copy must skip that.
    QImage rgb(3, 2, QImage::Format_RGB888);
    QImage argb(3, 2, QImage::Format_ARGB32);
    QImage rgba(3, 2, QImage::Format_RGBA8888);
    QImage indexed(3, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0)});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const QColor c(10 * x + 1, 20 * y + 2, 30 + x + y);
            rgb.setPixelColor(x, y, c);
            argb.setPixelColor(x, y, c);
            rgba.setPixelColor(x, y, c);
            indexed.setColorTable(indexed.colorTable() << c.rgb());
            indexed.setPixel(x, y, indexed.colorCount() - 1);
        }
    struct {
        const char *what;
        const QImage &image;
    } cases[] = {{"rgb888", rgb}, {"argb32", argb}, {"rgba8888", rgba}, {"indexed", indexed}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = imageFromQImage(c.image);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width(), 3);
        const bool three = c.image.format() == QImage::Format_RGB888;
        const int bpp = three ? 3 : 4;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const unsigned char *p = image->pixels() + (y * 3 + x) * bpp;
                if (three) {
                    // R, G, B swapped: B, G, R.
                    EXPECT_EQ(p[0], 30 + x + y);
                    EXPECT_EQ(p[1], 20 * y + 2);
                    EXPECT_EQ(p[2], 10 * x + 1);
                } else {
                    // 32-bit ARGB is B, G, R, A in memory; swapped: R, G, B, A.
                    EXPECT_EQ(p[0], 10 * x + 1);
                    EXPECT_EQ(p[1], 20 * y + 2);
                    EXPECT_EQ(p[2], 30 + x + y);
                    EXPECT_EQ(p[3], 255);
                }
            }
    }
}
