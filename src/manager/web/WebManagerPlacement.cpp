#include "manager/web/WebManagerPlacement.h"

#include <cstdint>

#include "manager/web/ZRQWebViewBase.h"

int WebManagerPlacement::codeForPosition(const std::string &webMgrPosition)
{
    if (webMgrPosition == "Full screen")
        return ZRQWebViewBase::FullScreen;
    if (webMgrPosition == "Right")
        return ZRQWebViewBase::RightStrip;
    return ZRQWebViewBase::LeftStrip;
}

std::optional<QRect> WebManagerPlacement::windowRect(int code, int x, int y, int width, int height)
{
    switch (code) {
    case ZRQWebViewBase::FullScreen:
        return QRect(x, y, width, height);
    case ZRQWebViewBase::LeftStrip:
    case ZRQWebViewBase::RightStrip: {
        const int strip = static_cast<int>(width / 4.0);
        if (code == ZRQWebViewBase::LeftStrip)
            return QRect(x, y, strip, height);
        // Counted back from the right edge so that the strip covers the last
        // column even when the width is not a multiple of four.
        const std::int64_t left = static_cast<std::int64_t>(x) + width - strip;
        return QRect(static_cast<int>(left), y, strip, height);
    }
    default:
        return std::nullopt;
    }
}
