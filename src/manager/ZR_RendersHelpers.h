// Render helpers: the graphics probe that decides, before the toolkit starts,
// whether the manager renders with desktop OpenGL or OpenGL ES (desktop only
// when a direct GLX context reports OpenGL 3.0 or newer), the default surface
// format of every window, an OpenGL information probe, and conversions of
// toolkit images into zr::Image.
//
// Errors: nothing is thrown; a probe that cannot run answers false (or an
// empty record), and its diagnostics go to ZRLog.
#pragma once

#include <memory>

#include "foundation/process/OpenGLInfo.h"

class QImage;
class QPixmap;
class QSurfaceFormat;

namespace zr {
class Image;
}

// Uses Xlib and GLX directly (no Qt object needed); X errors during the probe
// are caught, never passed to the process's error handler.
bool isDesktopOpenGLSupported();
bool isOpenGLESRecommended();

// Samples from QT_CLIENT_OPENGL_SAMPLES (when set), no depth or stencil
// buffer, 8 bits per colour and alpha, OpenGL ES when the application asks
// for it (Qt::AA_UseOpenGLES).
void setUpDefaultSurfaceFormat(QSurfaceFormat &format);

OpenGLInfo getOpenGLInfo();

// Three bytes per pixel for RGB888 images, four otherwise (other formats are
// converted to 32-bit ARGB first); rows are copied without their padding and
// red and blue swapped. Empty for a null image.
std::shared_ptr<zr::Image> imageFromQImage(const QImage &image);
std::shared_ptr<zr::Image> imageFromQPixmap(const QPixmap &pixmap);
