#include "foundation/files/File.h"
#include "foundation/files/Image.h"
#include "foundation/files/MemoryFile.h"
#include "rig/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

using zr::Image;
using PF = zr::Image::PixelFormat;

namespace {

std::string fixture(const std::string &name)
{
    return testsupport::sourceDir() + "/tests/foundation/files/data/" + name;
}

std::vector<unsigned char> pixels(const Image &image)
{
    const std::size_t n = zr::imageByteSize(image.format(), image.width(), image.height());
    return std::vector<unsigned char>(image.pixels(), image.pixels() + n);
}

bool loadFile(Image &image, const std::string &name)
{
    io::File file;
    if (!file.open(fixture(name), io::File::Read))
        return false;
    return image.loadFromStream(&file);
}

} // namespace

TEST(Image, FormatSizes)
{
    struct Row { PF format; int bpp; std::size_t bytes; };
    const Row rows[] = {
        {PF::None, 1, 0}, {PF::Bpp8, 1, 12}, {PF::RGB24, 3, 36}, {PF::RGBA32, 4, 48}, {PF::Bpp12, 1, 18},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(zr::bytesPerPixel(r.format), r.bpp);
        EXPECT_EQ(zr::imageByteSize(r.format, 4, 3), r.bytes);
    }
    EXPECT_EQ(zr::imageByteSize(PF::RGB24, -4, 3), 0u);
}

TEST(Image, LoadsRgbaPngFromFileAndMemory)
{
    Image image;
    ASSERT_TRUE(loadFile(image, "rgba_3x2.png"));
    EXPECT_EQ(image.format(), PF::RGBA32);
    EXPECT_EQ(image.width(), 3);
    EXPECT_EQ(image.height(), 2);
    const std::vector<unsigned char> expected = {255, 0,   0,   255, 0,   255, 0,   255, 0, 0, 255, 255,
                                                 255, 255, 255, 255, 128, 128, 128, 128, 0, 0, 0,   0};
    EXPECT_EQ(pixels(image), expected);

    const std::string bytes = testsupport::readFile(fixture("rgba_3x2.png"));
    Image fromMemory;
    ASSERT_TRUE(fromMemory.loadFromMemory(bytes.data(), bytes.size()));
    EXPECT_EQ(pixels(fromMemory), expected);
}

TEST(Image, LoadsRgbPngAndColourJpeg)
{
    Image rgb;
    ASSERT_TRUE(loadFile(rgb, "rgb_2x2.png"));
    EXPECT_EQ(rgb.format(), PF::RGB24);
    EXPECT_EQ(pixels(rgb), (std::vector<unsigned char>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}));

    Image jpeg;
    ASSERT_TRUE(loadFile(jpeg, "colour_8x8.jpg"));
    EXPECT_EQ(jpeg.format(), PF::RGB24);
    EXPECT_EQ(jpeg.width(), 8);
    EXPECT_EQ(jpeg.height(), 8);
    // Left half red, right half blue (lossy, so roughly).
    const unsigned char *p = jpeg.pixels();
    EXPECT_GT(p[0], 200);
    EXPECT_LT(p[2], 60);
    const unsigned char *q = p + 7 * 3;
    EXPECT_LT(q[0], 60);
    EXPECT_GT(q[2], 200);
}

TEST(Image, GreyImagesDecodeToTheFormatTheyReport)
{
    Image grey;
    ASSERT_TRUE(loadFile(grey, "grey_3x2.png"));
    EXPECT_EQ(grey.format(), PF::RGB24);
    EXPECT_EQ(grey.bufferSize(), 18u);
    EXPECT_EQ(pixels(grey), (std::vector<unsigned char>{0, 0, 0, 100, 100, 100, 200, 200, 200,
                                                         50, 50, 50, 150, 150, 150, 250, 250, 250}));
    Image greyAlpha;
    ASSERT_TRUE(loadFile(greyAlpha, "greyalpha_2x2.png"));
    EXPECT_EQ(greyAlpha.format(), PF::RGB24);
    EXPECT_EQ(pixels(greyAlpha),
              (std::vector<unsigned char>{10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}));
    // Converting and swapping stay inside the buffers.
    EXPECT_TRUE(greyAlpha.convertRgbToRgba());
    greyAlpha.swapRedBlue();
    EXPECT_EQ(greyAlpha.format(), PF::RGBA32);
}

TEST(Image, TruncatedAndBadStreamsFail)
{
    Image image(nullptr, 2, 2, PF::RGB24);
    testsupport::captureStdout();
    EXPECT_FALSE(loadFile(image, "truncated.png"));
    const std::string out = testsupport::capturedStdout();
    // An untagged log line: the source file right-aligned in 25 columns, the
    // line, and the decoder's reason.
    EXPECT_TRUE(std::regex_search(
        out, std::regex(R"( {16}Image\.cpp: *[0-9]+ Failed to load image from stream\. Reason: [^\n]+\n)")))
        << out;
    EXPECT_EQ(image.format(), PF::None);
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.pixels(), nullptr);

    testsupport::captureStdout();
    EXPECT_FALSE(image.loadFromMemory("not an image", 12));
    EXPECT_NE(testsupport::capturedStdout().find("Reason: "), std::string::npos);
    testsupport::captureStdout();
    EXPECT_FALSE(image.loadFromMemory(nullptr, 0));
    testsupport::capturedStdout();
    EXPECT_FALSE(image.loadFromStream(nullptr));

    // Every prefix of a good file is refused or decoded, never read past.
    const std::string bytes = testsupport::readFile(fixture("colour_8x8.jpg"));
    testsupport::captureStdout();
    for (std::size_t n = 0; n < bytes.size(); n += 7) {
        Image part;
        if (part.loadFromMemory(bytes.data(), n)) {
            EXPECT_EQ(part.bufferSize(), 8u * 8u * 3u);
        }
    }
    testsupport::capturedStdout();
}

TEST(Image, SetPixelsReusesLargerBuffer)
{
    Image image(nullptr, 2, 2, PF::RGB24);
    EXPECT_EQ(image.bufferSize(), 12u);
    EXPECT_EQ(pixels(image), std::vector<unsigned char>(12, 0));
    const unsigned char one[4] = {1, 2, 3, 4};
    EXPECT_EQ(image.setPixels(one, 1, 1, PF::RGBA32), PF::RGBA32);
    EXPECT_EQ(image.bufferSize(), 12u);
    EXPECT_EQ(pixels(image), (std::vector<unsigned char>{1, 2, 3, 4}));
    EXPECT_EQ(image.width(), 1);

    Image empty;
    EXPECT_EQ(empty.setPixels(nullptr, 0, 5, PF::RGB24), PF::None);
    EXPECT_EQ(empty.format(), PF::None);

    // Copies own their pixels; moves leave an empty source.
    Image copy(image);
    copy.pixels()[0] = 9;
    EXPECT_EQ(image.pixels()[0], 1);
    Image moved(std::move(copy));
    EXPECT_EQ(copy.format(), PF::None);
    EXPECT_EQ(copy.pixels(), nullptr);
    EXPECT_EQ(moved.pixels()[0], 9);
}

TEST(Image, ConvertAndSwap)
{
    const unsigned char rgb[6] = {1, 2, 3, 4, 5, 6};
    Image image(rgb, 2, 1, PF::RGB24);
    image.swapRedBlue();
    EXPECT_EQ(pixels(image), (std::vector<unsigned char>{3, 2, 1, 6, 5, 4}));
    image.swapRedBlue();
    EXPECT_EQ(pixels(image), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(image.convertRgbToRgba());
    EXPECT_EQ(image.format(), PF::RGBA32);
    EXPECT_EQ(pixels(image), (std::vector<unsigned char>{1, 2, 3, 255, 4, 5, 6, 255}));
    image.swapRedBlue();
    EXPECT_EQ(pixels(image), (std::vector<unsigned char>{3, 2, 1, 255, 6, 5, 4, 255}));
    EXPECT_FALSE(image.convertRgbToRgba()); // already RGBA32

    // One byte per pixel: nothing to swap, nothing touched.
    const unsigned char grey[3] = {7, 8, 9};
    Image bpp8(grey, 3, 1, PF::Bpp8);
    bpp8.swapRedBlue();
    EXPECT_EQ(pixels(bpp8), (std::vector<unsigned char>{7, 8, 9}));
}

TEST(Image, DrawImageClipsOnEverySide)
{
    auto source = [](int w, int h) {
        std::vector<unsigned char> p(static_cast<std::size_t>(w * h));
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<unsigned char>(i + 1);
        return Image(p.data(), w, h, PF::Bpp8);
    };
    struct Row { int x, y; std::vector<unsigned char> result; };
    const Row rows[] = {
        // A 4 x 4 source at (2, 2) in a 5 x 5 image: 3 columns of 3 rows.
        {2, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 5, 6, 7, 0, 0, 9, 10, 11}},
        {-2, -1, {7, 8, 0, 0, 0, 11, 12, 0, 0, 0, 15, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-4, 0, std::vector<unsigned char>(25, 0)},
        {5, 0, std::vector<unsigned char>(25, 0)},
        {0, 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0}},
    };
    for (const auto &r : rows) {
        Image target(nullptr, 5, 5, PF::Bpp8);
        target.drawImage(r.x, r.y, source(4, 4));
        EXPECT_EQ(pixels(target), r.result) << r.x << "," << r.y;
    }
    // Another format copies nothing; a null source does nothing.
    Image target(nullptr, 5, 5, PF::Bpp8);
    const unsigned char rgb[3] = {1, 2, 3};
    target.drawImage(0, 0, Image(rgb, 1, 1, PF::RGB24));
    target.drawImage(0, 0, std::shared_ptr<Image>());
    EXPECT_EQ(pixels(target), std::vector<unsigned char>(25, 0));
    // A bigger source into a small RGBA image.
    Image small(nullptr, 1, 1, PF::RGBA32);
    const unsigned char two[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    small.drawImage(-1, 0, std::make_shared<Image>(two, 2, 1, PF::RGBA32));
    EXPECT_EQ(pixels(small), (std::vector<unsigned char>{5, 6, 7, 8}));
}
