#include "monitors/wayland/XdgOutputProtocol.h"

namespace zr_wayland {

namespace {

// Argument types of every message, in message order: get_xdg_output takes the
// new zxdg_output_v1 and a wl_output, whose description lives in the library
// and is filled in once the library is loaded (setWlOutputInterface).
const wl_interface *kTypes[] = {
    nullptr,
    nullptr,
    &zxdgOutputV1Interface,
    nullptr,
};

const wl_message kManagerRequests[] = {
    {"destroy", "", kTypes + 0},
    {"get_xdg_output", "no", kTypes + 2},
};

const wl_message kOutputRequests[] = {
    {"destroy", "", kTypes + 0},
};

const wl_message kOutputEvents[] = {
    {"logical_position", "ii", kTypes + 0},
    {"logical_size", "ii", kTypes + 0},
    {"done", "", kTypes + 0},
    {"name", "2s", kTypes + 0},
    {"description", "2s", kTypes + 0},
};

} // namespace

void setWlOutputInterface(const wl_interface *wlOutput)
{
    kTypes[3] = wlOutput;
}

const wl_interface zxdgOutputManagerV1Interface = {
    "zxdg_output_manager_v1", 3, 2, kManagerRequests, 0, nullptr,
};

const wl_interface zxdgOutputV1Interface = {
    "zxdg_output_v1", 3, 1, kOutputRequests, 5, kOutputEvents,
};

} // namespace zr_wayland
