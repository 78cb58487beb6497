// WebManagerPlacement: where the web manager window goes on a monitor's
// working area, by placement code: the whole area (full screen), or a strip of
// a quarter of the area's width (rounded down) and its full height at the left
// or the right edge. The right strip ends at the area's last pixel column.
#pragma once

#include <optional>
#include <string>

#include <QRect>

class WebManagerPlacement {
public:
    // The placement code of the setting webMgrPosition: full screen for exactly
    // "Full screen", the right strip for exactly "Right", otherwise the left strip.
    static int codeForPosition(const std::string &webMgrPosition);

    // The window rectangle for the code on the working area (x, y, width,
    // height); nothing for a code that places no geometry.
    static std::optional<QRect> windowRect(int code, int x, int y, int width, int height);
};
