#include "manager/ZR_RendersHelpers.h"

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPixmap>
#include <QSurfaceFormat>

#include "foundation/files/Image.h"
#include "foundation/log/ZRLog.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names above.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#ifndef GL_MAJOR_VERSION
#define GL_MAJOR_VERSION 0x821B
#endif
#ifndef GL_MINOR_VERSION
#define GL_MINOR_VERSION 0x821C
#endif

namespace {

// The probe runs before the toolkit, on the only thread: a plain flag is
// enough to learn whether a request of ours failed.
bool probeFailed = false;

int recordProbeError(Display *, XErrorEvent *)
{
    probeFailed = true;
    return 0;
}

// Installs the recording handler for the probe's lifetime and puts the
// previous one back, so an X error (a visual the server refuses, a context it
// cannot make) fails the probe instead of ending the process.
class ScopedXErrorHandler {
public:
    ScopedXErrorHandler() : previous(XSetErrorHandler(recordProbeError)) { probeFailed = false; }
    ~ScopedXErrorHandler() { XSetErrorHandler(previous); }
    ScopedXErrorHandler(const ScopedXErrorHandler &) = delete;
    ScopedXErrorHandler &operator=(const ScopedXErrorHandler &) = delete;

    // Waits until the server has answered every request so far.
    bool failedSoFar(Display *display)
    {
        XSync(display, False);
        return probeFailed;
    }

private:
    XErrorHandler previous;
};

int probeMajorVersion(Display *display)
{
    ScopedXErrorHandler errors;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    // The screen's default visual with the default depth: they always match,
    // unlike the first listed visual and the root's depth.
    Visual *visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);

    int major = 0;
    const Colormap colormap = XCreateColormap(display, root, visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap;
    attributes.border_pixel = 0;
    const Window window = XCreateWindow(display, root, 0, 0, 1, 1, 0, depth, InputOutput, visual,
                                        CWColormap | CWBorderPixel, &attributes);
    XWindowAttributes windowAttributes{};
    if (!errors.failedSoFar(display) && XGetWindowAttributes(display, window, &windowAttributes)) {
        XVisualInfo wanted{};
        wanted.visualid = XVisualIDFromVisual(windowAttributes.visual);
        wanted.screen = screen;
        int count = 0;
        XVisualInfo *info = XGetVisualInfo(display, VisualIDMask | VisualScreenMask, &wanted, &count);
        if (info && count > 0) {
            GLXContext context = glXCreateContext(display, info, nullptr, True);
            if (context && !errors.failedSoFar(display)) {
                if (glXMakeCurrent(display, window, context) && !errors.failedSoFar(display)) {
                    GLint value = 0;
                    glGetIntegerv(GL_MAJOR_VERSION, &value);
                    major = value;
                }
                if (glXGetCurrentContext() == context)
                    glXMakeCurrent(display, None, nullptr);
            }
            if (context)
                glXDestroyContext(display, context);
        }
        if (info)
            XFree(info);
    }
    if (window)
        XDestroyWindow(display, window);
    if (colormap)
        XFreeColormap(display, colormap);
    XSync(display, False);
    return major;
}

void logOpenGLInfo(const OpenGLInfo &info)
{
    const std::string summary = "OpenGL info:\n\tVendor           " + info.vendor + "\n\tVersion (string) " +
                                info.version + "\n\tVersion (int)    " + std::to_string(info.major) + "." +
                                std::to_string(info.minor) + "\n\tRenderer         " + info.renderer +
                                "\n\tGLSL             " + info.shadingLanguage + "\n";
    ZR_LOG_RAW("%s", summary.c_str());
}

std::string glText(QOpenGLFunctions *functions, GLenum name)
{
    const GLubyte *text = functions->glGetString(name);
    return text ? reinterpret_cast<const char *>(text) : std::string();
}

} // namespace

bool isDesktopOpenGLSupported()
{
    Display *display = nullptr;
    int major = 0;
    try {
        display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        major = probeMajorVersion(display);
    } catch (...) {
        major = 0;
    }
    if (display)
        XCloseDisplay(display);
    return major > 2;
}

bool isOpenGLESRecommended()
{
    return !isDesktopOpenGLSupported();
}

void setUpDefaultSurfaceFormat(QSurfaceFormat &format)
{
    if (qEnvironmentVariableIsSet("QT_CLIENT_OPENGL_SAMPLES")) {
        bool ok = false;
        const int samples = QString::fromLocal8Bit(qgetenv("QT_CLIENT_OPENGL_SAMPLES")).toInt(&ok, 10);
        format.setSamples(ok ? samples : 0);
    }
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    if (QCoreApplication::testAttribute(Qt::AA_UseOpenGLES))
        format.setRenderableType(QSurfaceFormat::OpenGLES);
}

OpenGLInfo getOpenGLInfo()
{
    OpenGLInfo info;
    if (QGuiApplication::platformName() == QLatin1String("minimal"))
        return info;
    const bool desktop = QCoreApplication::testAttribute(Qt::AA_UseDesktopOpenGL);
    info.api = desktop ? 0 : 1;
    if (!desktop && !QCoreApplication::testAttribute(Qt::AA_UseOpenGLES))
        return info;

    QOpenGLContext *context = QOpenGLContext::currentContext();
    QOpenGLContext *temporaryContext = nullptr;
    QOffscreenSurface *temporarySurface = nullptr;
    if (!context) {
        temporaryContext = new QOpenGLContext;
        temporaryContext->setFormat(QSurfaceFormat::defaultFormat());
        temporarySurface = new QOffscreenSurface;
        temporarySurface->setFormat(QSurfaceFormat::defaultFormat());
        temporarySurface->create();
        if (temporaryContext->create() && temporaryContext->makeCurrent(temporarySurface))
            context = temporaryContext;
    }

    if (context) {
        QOpenGLFunctions *functions = context->functions();
        GLint major = 0;
        GLint minor = 0;
        functions->glGetIntegerv(GL_MAJOR_VERSION, &major);
        functions->glGetIntegerv(GL_MINOR_VERSION, &minor);
        info.major = major;
        info.minor = minor;
        info.vendor = glText(functions, GL_VENDOR);
        info.version = glText(functions, GL_VERSION);
        info.renderer = glText(functions, GL_RENDERER);
        info.extensions = glText(functions, GL_EXTENSIONS);
        info.shadingLanguage = glText(functions, GL_SHADING_LANGUAGE_VERSION);
    }

    if (info.major == 0) {
        if (info.version.empty()) {
            ZR_LOG_RAW("Unable to retrieve OpenGL version string, defaulting to 2.0");
        } else {
            static const std::regex pattern(R"(^(?:OpenGL ES-CL |OpenGL ES-CM |OpenGL ES )?(\d)\.(\d))");
            std::smatch m;
            if (std::regex_search(info.version, m, pattern)) {
                info.major = m[1].str()[0] - '0';
                info.minor = m[2].str()[0] - '0';
            } else {
                ZR_LOG_RAW("Unable to parse OpenGL version string: %s\", defaulting to 2.0", info.version.c_str());
            }
        }
    }
    info.supported = desktop ? info.major >= 3 : info.major >= 2;
    if (!info.supported)
        ZR_LOG_RAW("OPENGL VERSION: %d - Unsupported... ", info.major);
    logOpenGLInfo(info);

    if (temporaryContext) {
        temporaryContext->doneCurrent();
        delete temporaryContext;
    }
    if (temporarySurface) {
        temporarySurface->destroy();
        delete temporarySurface;
    }
    return info;
}

std::shared_ptr<zr::Image> imageFromQImage(const QImage &image)
{
    if (image.isNull())
        return {};
    QImage source = image;
    zr::Image::PixelFormat format = zr::Image::PixelFormat::RGB24;
    if (image.format() != QImage::Format_RGB888) {
        format = zr::Image::PixelFormat::RGBA32;
        if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32 &&
            image.format() != QImage::Format_ARGB32_Premultiplied)
            source = image.convertToFormat(QImage::Format_ARGB32);
    }
    const int width = source.width();
    const int height = source.height();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (format == zr::Image::PixelFormat::RGB24 ? 3 : 4);
    // Rows are copied one by one: a toolkit image pads each row to 4 bytes.
    std::vector<unsigned char> packed(rowBytes * static_cast<std::size_t>(height > 0 ? height : 0));
    for (int y = 0; y < height; ++y)
        std::memcpy(packed.data() + rowBytes * y, source.constScanLine(y), rowBytes);
    auto result = std::make_shared<zr::Image>(packed.data(), width, height, format);
    if (result->pixels() && width > 0 && height > 0)
        result->swapRedBlue();
    return result;
}

std::shared_ptr<zr::Image> imageFromQPixmap(const QPixmap &pixmap)
{
    return imageFromQImage(pixmap.toImage());
}
