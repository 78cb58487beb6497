// zr::Image: a raw pixel buffer with its size and pixel format; decodes the
// formats stb_image reads from any io::IFile or from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace io {
class IFile;
}

namespace zr {

class Image {
public:
    enum class PixelFormat : std::int32_t { None = 0, Bpp8 = 1, RGB24 = 2, RGBA32 = 3, Bpp12 = 4 };

    Image() = default;
    // Starts as an empty RGBA32 image and takes the pixels with setPixels
    // (null pixels give a zero-filled buffer).
    Image(const void *pixels, int width, int height, PixelFormat format);
    Image(const Image &other);
    Image(Image &&other) noexcept;
    Image &operator=(const Image &other);
    Image &operator=(Image &&other) noexcept;
    virtual ~Image();

    void reset();
    // Copies imageByteSize(format, width, height) bytes (zeros for null
    // pixels); a buffer that is large enough is reused. Returns the format,
    // None when nothing could be stored.
    PixelFormat setPixels(const void *pixels, int width, int height, PixelFormat format);

    // Decodes a PNG, JPEG, BMP, GIF, ... stream. Four-channel images become
    // RGBA32, all others RGB24 (grey is spread over the three colours, a
    // grey alpha channel is dropped). False, with an empty image and the
    // decoder's reason in the log, when decoding fails.
    bool loadFromStream(io::IFile *file);
    bool loadFromMemory(const void *bytes, std::size_t n);

    // RGB24 to RGBA32 with opaque alpha; false when the image is not a
    // non-empty RGB24 image or memory runs out.
    bool convertRgbToRgba();
    // Exchanges red and blue of every pixel of an RGB24 or RGBA32 image;
    // other formats have no such bytes and are left alone.
    void swapRedBlue();
    // Copies the source (same format) with its top-left corner at (x, y),
    // clipped to this image on every side.
    void drawImage(int x, int y, const Image &source);
    void drawImage(int x, int y, const std::shared_ptr<Image> &source);

    int width() const { return imageWidth; }
    int height() const { return imageHeight; }
    PixelFormat format() const { return pixelFormat; }
    std::size_t bufferSize() const { return allocated; }
    const unsigned char *pixels() const { return data; }
    unsigned char *pixels() { return data; }

private:
    std::size_t allocated = 0;
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    PixelFormat pixelFormat = PixelFormat::None;
    unsigned char *data = nullptr;
};

inline void copyPixelFormat(Image::PixelFormat &to, const Image::PixelFormat &from)
{
    to = from;
}

int bytesPerPixel(Image::PixelFormat format);
std::size_t imageByteSize(Image::PixelFormat format, int width, int height);

} // namespace zr
