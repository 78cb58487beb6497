// The desktop's working areas: the root-window property "_GTK_WORKAREAS_D0"
// that the desktop publishes with one rectangle (x, y, width, height) per
// monitor, read on a connection of its own to the default display.
//
// Errors: a false return (with a QTCORE log record), never an exception.
#pragma once

#include <vector>

namespace zr_x11 {

struct WorkArea {
    long x = 0;
    long y = 0;
    long width = 0;
    long height = 0;
};

// Appends one rectangle per active RandR monitor, as far as the property
// holds rectangles (a property with fewer rectangles than monitors gives
// fewer rectangles). False when the display, the atom or the property is
// missing, or the property is malformed (too big, not 32-bit, a length that
// is not a multiple of four).
bool readWorkingAreas(std::vector<WorkArea> &areas);

} // namespace zr_x11
