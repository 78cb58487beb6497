// Runs the manager's graphics decision as its start-up does (before any Qt
// object exists): prints "es 0|1", then the default surface format it builds
// ("samples N renderable N depth N stencil N rgba R G B A"). With "--info" it
// also starts a QGuiApplication and prints getOpenGLInfo's record.
// With "--fatal-x-errors" an X error handler that ends the process is
// installed first, as a toolkit might have.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QGuiApplication>
#include <QSurfaceFormat>

#include <X11/Xlib.h>

#include "manager/ZR_RendersHelpers.h"

static int fatal(Display *, XErrorEvent *event)
{
    std::printf("x error %d\n", event->error_code);
    std::fflush(stdout);
    std::_Exit(3);
}

int main(int argc, char **argv)
{
    bool info = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fatal-x-errors") == 0)
            XSetErrorHandler(fatal);
        if (std::strcmp(argv[i], "--info") == 0)
            info = true;
    }
    const bool es = isOpenGLESRecommended();
    QCoreApplication::setAttribute(es ? Qt::AA_UseOpenGLES : Qt::AA_UseDesktopOpenGL);
    QSurfaceFormat format;
    setUpDefaultSurfaceFormat(format);
    QSurfaceFormat::setDefaultFormat(format);
    std::printf("es %d\n", es ? 1 : 0);
    std::printf("samples %d renderable %d depth %d stencil %d rgba %d %d %d %d\n", format.samples(),
                static_cast<int>(format.renderableType()), format.depthBufferSize(), format.stencilBufferSize(),
                format.redBufferSize(), format.greenBufferSize(), format.blueBufferSize(), format.alphaBufferSize());
    std::fflush(stdout);
    if (info) {
        QGuiApplication app(argc, argv);
        const OpenGLInfo record = getOpenGLInfo();
        std::printf("info major %d minor %d supported %d api %d version [%s] vendor [%s]\n", record.major,
                    record.minor, record.supported ? 1 : 0, record.api, record.version.c_str(),
                    record.vendor.c_str());
    }
    return 0;
}
