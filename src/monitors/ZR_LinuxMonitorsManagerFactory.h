// The factory of the one monitors manager of the process: the stub when no X
// display can be opened, the Wayland back end in a Wayland session (the X11
// back end, through XWayland, when the Wayland one is not ready), the X11
// back end otherwise. Records go to ZRLog under the PRODUCT module.
//
// The back ends live in sub-folders with libraries of their own
// (monitors/x11, monitors/wayland); the factory reaches them only through the
// two creation functions below, which each back-end library defines. While a
// back end is not built in, the core library defines its function itself and
// returns an empty pointer (see CMakeLists.txt of this folder).
#pragma once

#include <memory>

#include "monitors/ZR_IMonitorsManager.h"

class ZR_MonitorsManagerBase;

namespace zr::detail {

// The concrete type the back ends are created as: its destructor stops the
// manager's polls before any back-end destructor runs (see stopPolls).
template <typename T> class SH : public T {
public:
    using T::T;
    ~SH() override { this->stopPolls(); }
};

} // namespace zr::detail

namespace zr::monitors_backends {

// Creates the X11 back end (std::make_shared<zr::detail::SH<...>>) and its
// tasks (createTasks); empty when no X11 back end is built in.
std::shared_ptr<ZR_MonitorsManagerBase> createX11MonitorsManager();
// Creates the Wayland back end and its tasks; when the back end is not ready
// it is released again and the result is empty.
std::shared_ptr<ZR_MonitorsManagerBase> createWaylandMonitorsManager();

} // namespace zr::monitors_backends

class ZR_LinuxMonitorsManagerFactory {
public:
    virtual ~ZR_LinuxMonitorsManagerFactory() = default;

    // The cached manager while anyone holds it, otherwise a new one. Never fails.
    std::shared_ptr<kv::ZR_IMonitorsManager> createMonitorsManager();

private:
    std::weak_ptr<kv::ZR_IMonitorsManager> m_cache;
};

// The process's monitors manager (created on first use; a new one once every
// owner has let the previous one go).
std::shared_ptr<kv::ZR_IMonitorsManager> getMonitorsManager();
