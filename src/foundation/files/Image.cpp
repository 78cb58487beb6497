#include "foundation/files/Image.h"

#include "foundation/files/IFile.h"
#include "foundation/files/MemoryFile.h"
#include "foundation/log/ZRLog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stb/stb_image.h>

namespace zr {

namespace {

int imageReadCallback(void *user, char *buffer, int size)
{
    const long n = static_cast<io::IFile *>(user)->read(buffer, static_cast<std::size_t>(size));
    return n > 0 ? static_cast<int>(n) : 0;
}

void imageSkipCallback(void *user, int n)
{
    auto *file = static_cast<io::IFile *>(user);
    file->seek(file->tell() + n, SEEK_SET);
}

int imageEofCallback(void *user)
{
    auto *file = static_cast<io::IFile *>(user);
    return file->tell() >= file->size();
}

} // namespace

int bytesPerPixel(Image::PixelFormat format)
{
    switch (format) {
    case Image::PixelFormat::RGB24: return 3;
    case Image::PixelFormat::RGBA32: return 4;
    default: return 1;
    }
}

std::size_t imageByteSize(Image::PixelFormat format, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    switch (format) {
    case Image::PixelFormat::Bpp8: return pixels;
    case Image::PixelFormat::RGB24: return pixels * 3;
    case Image::PixelFormat::RGBA32: return pixels * 4;
    case Image::PixelFormat::Bpp12: return pixels * 3 / 2;
    default: return 0;
    }
}

Image::Image(const void *pixels, int width, int height, PixelFormat format)
    : pixelFormat(PixelFormat::RGBA32)
{
    setPixels(pixels, width, height, format);
}

Image::Image(const Image &other)
    : imageWidth(other.imageWidth), imageHeight(other.imageHeight), pixelFormat(other.pixelFormat)
{
    if (other.data && other.allocated > 0) {
        data = static_cast<unsigned char *>(std::malloc(other.allocated));
        if (data) {
            std::memcpy(data, other.data, other.allocated);
            allocated = other.allocated;
            return;
        }
    }
    if (!data) {
        imageWidth = imageHeight = 0;
        pixelFormat = PixelFormat::None;
    }
}

Image::Image(Image &&other) noexcept
    : allocated(other.allocated), imageWidth(other.imageWidth), imageHeight(other.imageHeight),
      pixelFormat(other.pixelFormat), data(other.data)
{
    other.data = nullptr;
    other.allocated = 0;
    other.imageWidth = other.imageHeight = 0;
    other.pixelFormat = PixelFormat::None;
}

Image &Image::operator=(const Image &other)
{
    if (this != &other) {
        Image copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Image &Image::operator=(Image &&other) noexcept
{
    if (this != &other) {
        std::free(data);
        allocated = other.allocated;
        imageWidth = other.imageWidth;
        imageHeight = other.imageHeight;
        pixelFormat = other.pixelFormat;
        data = other.data;
        other.data = nullptr;
        other.allocated = 0;
        other.imageWidth = other.imageHeight = 0;
        other.pixelFormat = PixelFormat::None;
    }
    return *this;
}

Image::~Image()
{
    std::free(data);
}

void Image::reset()
{
    std::free(data);
    data = nullptr;
    allocated = 0;
    imageWidth = imageHeight = 0;
    pixelFormat = PixelFormat::None;
}

Image::PixelFormat Image::setPixels(const void *pixels, int width, int height, PixelFormat format)
{
    const std::size_t n = imageByteSize(format, width, height);
    if (allocated < n) {
        reset();
        data = static_cast<unsigned char *>(std::malloc(n));
        if (data)
            allocated = n;
    }
    if (!data)
        return PixelFormat::None;
    if (n > 0) {
        if (pixels)
            std::memcpy(data, pixels, n);
        else
            std::memset(data, 0, n);
    }
    imageWidth = width;
    imageHeight = height;
    pixelFormat = format;
    return format;
}

bool Image::loadFromStream(io::IFile *file)
{
    reset();
    if (!file)
        return false;
    stbi_io_callbacks callbacks;
    callbacks.read = imageReadCallback;
    callbacks.skip = imageSkipCallback;
    callbacks.eof = imageEofCallback;
    int width = 0, height = 0, channels = 0;
    stbi_uc *decoded = stbi_load_from_callbacks(&callbacks, file, &width, &height, &channels, 0);
    if (decoded && width > 0 && height > 0) {
        const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (channels == 4 || channels == 3) {
            setPixels(decoded, width, height,
                      channels == 4 ? PixelFormat::RGBA32 : PixelFormat::RGB24);
        } else if (setPixels(nullptr, width, height, PixelFormat::RGB24) == PixelFormat::RGB24) {
            // Grey (and grey with alpha) decodes to fewer bytes than RGB24
            // holds: spread the grey value over red, green and blue.
            for (std::size_t i = 0; i < count; ++i) {
                const stbi_uc grey = decoded[i * static_cast<std::size_t>(channels)];
                data[i * 3] = data[i * 3 + 1] = data[i * 3 + 2] = grey;
            }
        }
        stbi_image_free(decoded);
    } else {
        if (decoded)
            stbi_image_free(decoded);
        const char *reason = stbi_failure_reason();
        ZR_LOG_RAW("Failed to load image from stream. Reason: %s", reason ? reason : "");
    }
    return pixelFormat != PixelFormat::None && imageWidth > 0 && imageHeight > 0;
}

bool Image::loadFromMemory(const void *bytes, std::size_t n)
{
    io::MemoryFile file(bytes, n);
    return loadFromStream(&file);
}

bool Image::convertRgbToRgba()
{
    if (pixelFormat != PixelFormat::RGB24 || imageWidth <= 0 || imageHeight <= 0)
        return false;
    const std::size_t count = static_cast<std::size_t>(imageWidth) * static_cast<std::size_t>(imageHeight);
    auto *rgba = static_cast<unsigned char *>(std::malloc(count * 4));
    if (!rgba)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        rgba[i * 4] = data[i * 3];
        rgba[i * 4 + 1] = data[i * 3 + 1];
        rgba[i * 4 + 2] = data[i * 3 + 2];
        rgba[i * 4 + 3] = 255;
    }
    const int w = imageWidth, h = imageHeight;
    reset();
    const bool ok = setPixels(rgba, w, h, PixelFormat::RGBA32) == PixelFormat::RGBA32;
    std::free(rgba);
    return ok;
}

void Image::swapRedBlue()
{
    if (!data || (pixelFormat != PixelFormat::RGB24 && pixelFormat != PixelFormat::RGBA32))
        return;
    const std::size_t step = static_cast<std::size_t>(bytesPerPixel(pixelFormat));
    const std::size_t count = imageByteSize(pixelFormat, imageWidth, imageHeight) / step;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char *p = data + i * step;
        const unsigned char red = p[0];
        p[0] = p[2];
        p[2] = red;
    }
}

void Image::drawImage(int x, int y, const Image &source)
{
    if (source.pixelFormat != pixelFormat)
        return;
    const int bpp = bytesPerPixel(pixelFormat);
    if (bpp <= 0 || !data || !source.data)
        return;
    // The part of the source that falls inside this image.
    const long left = x < 0 ? -static_cast<long>(x) : 0;
    const long top = y < 0 ? -static_cast<long>(y) : 0;
    const long columns = std::min<long>(source.imageWidth, static_cast<long>(imageWidth) - x) - left;
    const long rows = std::min<long>(source.imageHeight, static_cast<long>(imageHeight) - y) - top;
    if (columns <= 0 || rows <= 0)
        return;
    const std::size_t srcStride = static_cast<std::size_t>(source.imageWidth) * bpp;
    const std::size_t dstStride = static_cast<std::size_t>(imageWidth) * bpp;
    for (long r = 0; r < rows; ++r) {
        const unsigned char *from =
            source.data + static_cast<std::size_t>(top + r) * srcStride + static_cast<std::size_t>(left) * bpp;
        unsigned char *to = data + static_cast<std::size_t>(y + top + r) * dstStride +
                            static_cast<std::size_t>(x + left) * bpp;
        std::memmove(to, from, static_cast<std::size_t>(columns) * bpp);
    }
}

void Image::drawImage(int x, int y, const std::shared_ptr<Image> &source)
{
    if (source)
        drawImage(x, y, *source);
}

} // namespace zr
