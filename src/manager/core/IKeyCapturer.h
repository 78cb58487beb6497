// Key capturers: the three keys the room manager reacts to whichever window
// has the keyboard focus (F11, Menu and Back, as raw X keycodes 95, 135 and
// 166, modifiers not looked at), reported through signals on a thread of the
// capturer. On X11 an X11KeyCapturer watches the focus window through its own
// X connection; on Wayland a WaylandKeyCapturer reports nothing.
//
// Errors: none are reported; a capturer that cannot open the X display stays
// inert.
#pragma once

#include <memory>

#include <boost/signals2/signal.hpp>

class IKeyCapturer {
public:
    virtual ~IKeyCapturer() = default;

    // Slots run on a capture thread; they must not create or destroy a
    // capturer.
    boost::signals2::signal<void()> keyF11Pressed;
    boost::signals2::signal<void()> keyMenuPressed;
    boost::signals2::signal<void()> keyBackPressed;
};

// Reports nothing: Wayland gives no client other windows' keys.
class WaylandKeyCapturer : public IKeyCapturer {
};

// A WaylandKeyCapturer in a Wayland session, else an X11KeyCapturer.
std::unique_ptr<IKeyCapturer> createKeyCapturer();
