// X11KeyCapturer: watches the X input focus window through a connection of
// its own and reports presses of the three keys on every capturer of the
// process (each capture loop emits on all of them).
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>

#include "manager/core/IKeyCapturer.h"

typedef struct _XDisplay Display;

class X11KeyCapturer : public IKeyCapturer {
public:
    static constexpr int keycodeF11 = 95;
    static constexpr int keycodeMenu = 135;
    static constexpr int keycodeBack = 166;
    // KeyPressMask | KeyReleaseMask | FocusChangeMask
    static constexpr long eventMask = 0x200003;

    // Opens the display named by DISPLAY and starts watching at once; without
    // a display the capturer stays inert.
    X11KeyCapturer();
    // Returns after at most about one pass of the capture loop.
    ~X11KeyCapturer() override;
    X11KeyCapturer(const X11KeyCapturer &) = delete;
    X11KeyCapturer &operator=(const X11KeyCapturer &) = delete;

    bool isWatching() const;
    // Passes of the capture loop so far that selected input on the focus
    // window (diagnostics: a pass begun after a focus change watches it).
    std::uint64_t passCount() const { return context->passes.load(); }

    struct Context {
        Display *display = nullptr;
        unsigned long focusWindow = 0;
        int revertTo = 0;
        long eventMask = 0;
        std::atomic<bool> running{false};
        std::atomic<std::uint64_t> passes{0};
        std::future<void> loopResult;
    };

private:
    void start();
    void stop();
    void captureLoop();
    // Emits the key's signal on every capturer alive.
    static void emitOnAll(int keycode);
    static void registerCapturer(X11KeyCapturer *capturer);
    static void unregisterCapturer(X11KeyCapturer *capturer);

    std::unique_ptr<Context> context;
};
