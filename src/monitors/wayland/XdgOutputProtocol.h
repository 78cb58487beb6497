// The xdg-output (unstable v1) interface descriptions this client speaks, at
// version 3, with the opcodes of their requests and the layout of their
// listeners. Written by hand: what the protocol scanner generates calls entry
// points of libwayland-client directly, and this layer reaches the library
// only through the entry points it looks up at run time.
#pragma once

#include <wayland-util.h>

#include <cstdint>

struct wl_proxy;

namespace zr_wayland {

extern const wl_interface zxdgOutputManagerV1Interface;
extern const wl_interface zxdgOutputV1Interface;

// Gives get_xdg_output's wl_output argument the library's own description
// (wl_output_interface, looked up at run time). Call before any request.
void setWlOutputInterface(const wl_interface *wlOutput);

// The highest version the descriptions above know.
constexpr uint32_t kXdgOutputManagerVersion = 3;

// zxdg_output_manager_v1 requests.
constexpr uint32_t kXdgOutputManagerDestroy = 0;
constexpr uint32_t kXdgOutputManagerGetXdgOutput = 1;
// zxdg_output_v1 requests.
constexpr uint32_t kXdgOutputDestroy = 0;

// zxdg_output_v1 events, in protocol order.
struct XdgOutputListener {
    void (*logicalPosition)(void *data, wl_proxy *xdgOutput, int32_t x, int32_t y);
    void (*logicalSize)(void *data, wl_proxy *xdgOutput, int32_t width, int32_t height);
    void (*done)(void *data, wl_proxy *xdgOutput);
    void (*name)(void *data, wl_proxy *xdgOutput, const char *name);
    void (*description)(void *data, wl_proxy *xdgOutput, const char *description);
};

} // namespace zr_wayland
