#include "monitors/wayland/ZR_WaylandMonitorInformer.h"

#include <dlfcn.h>

#include <algorithm>

#include "foundation/log/ZRLog.h"
#include "monitors/wayland/XdgOutputProtocol.h"

namespace {

// Requests of the core protocol, by opcode.
constexpr uint32_t kDisplayGetRegistry = 1;
constexpr uint32_t kRegistryBind = 0;

// wl_output is bound at no higher version: only geometry, mode, done and
// scale can then arrive.
constexpr uint32_t kOutputVersion = 2;

struct RegistryListener {
    void (*global)(void *, wl_proxy *, uint32_t, const char *, uint32_t);
    void (*globalRemove)(void *, wl_proxy *, uint32_t);
};

struct OutputListener {
    void (*geometry)(void *, wl_proxy *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *, const char *,
                     int32_t);
    void (*mode)(void *, wl_proxy *, uint32_t, int32_t, int32_t, int32_t);
    void (*done)(void *, wl_proxy *);
    void (*scale)(void *, wl_proxy *, int32_t);
};

void ignoreDone(void *, wl_proxy *) {}
void ignoreText(void *, wl_proxy *, const char *) {}

const RegistryListener kRegistryListener = {
    &ZR_WaylandMonitorInformer::onRegistryGlobal,
    &ZR_WaylandMonitorInformer::onRegistryGlobalRemove,
};

const OutputListener kOutputListener = {
    &ZR_WaylandMonitorInformer::onOutputGeometry,
    &ZR_WaylandMonitorInformer::onOutputMode,
    &ignoreDone,
    &ZR_WaylandMonitorInformer::onOutputScale,
};

const zr_wayland::XdgOutputListener kXdgOutputListener = {
    &ZR_WaylandMonitorInformer::onXdgOutputLogicalPosition,
    &ZR_WaylandMonitorInformer::onXdgOutputLogicalSize,
    &ignoreDone,
    &ZR_WaylandMonitorInformer::onXdgOutputName,
    &ignoreText,
};

// libwayland takes a listener as an array of function pointers.
template <typename L> void (**listenerTable(const L &listener))(void)
{
    return reinterpret_cast<void (**)(void)>(const_cast<L *>(&listener));
}

template <typename F> bool lookUp(void *library, const char *name, F &slot)
{
    void *symbol = dlsym(library, name);
    slot = reinterpret_cast<F>(symbol);
    return symbol != nullptr;
}

} // namespace

ZR_WaylandMonitorInformer::ZR_WaylandMonitorInformer()
{
    init();
}

ZR_WaylandMonitorInformer::~ZR_WaylandMonitorInformer()
{
    close();
}

void ZR_WaylandMonitorInformer::init()
{
    m_library = nullptr;
    m_outputs.clear();
    m_errorText.clear();

    m_library = dlopen("libwayland-client.so.0", RTLD_LAZY);
    if (!m_library) {
        m_errorText = "libwayland-client.so.0 is not found";
        return;
    }
    bool found = true;
    found = lookUp(m_library, "wl_display_connect", m_api.displayConnect) && found;
    found = lookUp(m_library, "wl_display_disconnect", m_api.displayDisconnect) && found;
    found = lookUp(m_library, "wl_proxy_add_listener", m_api.proxyAddListener) && found;
    found = lookUp(m_library, "wl_proxy_get_version", m_api.proxyGetVersion) && found;
    found = lookUp(m_library, "wl_proxy_marshal_constructor", m_api.proxyMarshalConstructor) && found;
    found = lookUp(m_library, "wl_proxy_marshal_constructor_versioned", m_api.proxyMarshalConstructorVersioned) &&
            found;
    found = lookUp(m_library, "wl_display_roundtrip", m_api.displayRoundtrip) && found;
    found = lookUp(m_library, "wl_display_dispatch", m_api.displayDispatch) && found;
    found = lookUp(m_library, "wl_registry_interface", m_api.registryInterface) && found;
    found = lookUp(m_library, "wl_output_interface", m_api.outputInterface) && found;
    lookUp(m_library, "wl_proxy_destroy", m_api.proxyDestroy);
    if (!found) {
        m_errorText = "some functions can't be loaded from wayland library";
        return;
    }
    m_loaded = true;
    zr_wayland::setWlOutputInterface(m_api.outputInterface);

    // Without a compositor there is no connection to use: the informer stays
    // loaded but unconnected, and the manager counts as not ready.
    m_display = m_api.displayConnect(nullptr);
    if (!m_display) {
        // This text and the informer's other "... was failed" texts as they
        // stand, wording included: the log is read by tools and tests.
        m_errorText = "wl_display_connect was failed";
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registry = m_api.proxyMarshalConstructor(reinterpret_cast<wl_proxy *>(m_display), kDisplayGetRegistry,
                                               m_api.registryInterface, nullptr);
    if (!m_registry) {
        m_errorText = "wl_proxy_marshal_constructor was failed";
        return;
    }
    const bool listenerFailed =
        m_api.proxyAddListener(m_registry, listenerTable(kRegistryListener), this) != 0;
    const bool roundtripFailed = m_api.displayRoundtrip(m_display) < 0;
    if (listenerFailed) {
        m_errorText = "wl_proxy_add_listener was failed";
        if (roundtripFailed)
            m_errorText += std::string(" and ") + "wl_display_roundtrip was failed";
    } else if (roundtripFailed) {
        m_errorText = "wl_display_roundtrip was failed";
    }
}

bool ZR_WaylandMonitorInformer::isLoaded() const
{
    return m_loaded;
}

bool ZR_WaylandMonitorInformer::isConnected() const
{
    return m_display != nullptr;
}

std::string ZR_WaylandMonitorInformer::getErrorText() const
{
    return m_errorText;
}

kv::ZR_Result<ZR_WaylandMonitorInformer::OutputList> ZR_WaylandMonitorInformer::getOutputs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_display)
        return kv::ZR_Result<OutputList>(false, 2, "wayland display is not connected", OutputList());
    // A broken connection stops changing the records: handing them out as if
    // they were current would keep unplugged monitors forever.
    if (m_api.displayRoundtrip(m_display) < 0)
        return kv::ZR_Result<OutputList>(false, 1, "wl_display_roundtrip was failed", OutputList());
    return kv::successResult(m_outputs);
}

void ZR_WaylandMonitorInformer::close()
{
    if (!m_library)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_api.displayDisconnect && m_display) {
            // The client side of every proxy is freed before the connection
            // goes (disconnecting frees none of them).
            if (m_api.proxyDestroy) {
                for (auto &record : m_outputs) {
                    if (record.xdgOutput)
                        m_api.proxyDestroy(record.xdgOutput);
                    m_api.proxyDestroy(record.output);
                }
                if (m_xdgOutputManager)
                    m_api.proxyDestroy(m_xdgOutputManager);
                if (m_registry)
                    m_api.proxyDestroy(m_registry);
            }
            m_api.displayDisconnect(m_display);
        }
        m_outputs.clear();
        m_xdgOutputManager = nullptr;
        m_registry = nullptr;
        m_display = nullptr;
    }
    dlclose(m_library);
    m_library = nullptr;
    m_api = Library();
}

ZR_WaylandMonitorInformer::OutputInfo *ZR_WaylandMonitorInformer::recordOfOutput(wl_proxy *output)
{
    auto it = std::find_if(m_outputs.begin(), m_outputs.end(),
                           [output](const OutputInfo &r) { return r.output == output; });
    return it == m_outputs.end() ? nullptr : &*it;
}

ZR_WaylandMonitorInformer::OutputInfo *ZR_WaylandMonitorInformer::recordOfXdgOutput(wl_proxy *xdgOutput)
{
    if (!xdgOutput)
        return nullptr;
    auto it = std::find_if(m_outputs.begin(), m_outputs.end(),
                           [xdgOutput](const OutputInfo &r) { return r.xdgOutput == xdgOutput; });
    return it == m_outputs.end() ? nullptr : &*it;
}

void ZR_WaylandMonitorInformer::discardXdgOutput(wl_proxy *xdgOutput)
{
    // Without wl_proxy_destroy the proxy cannot go, so the compositor keeps
    // its side too (the id must stay taken).
    if (!xdgOutput || !m_api.proxyDestroy)
        return;
    m_api.proxyMarshalConstructor(xdgOutput, zr_wayland::kXdgOutputDestroy, nullptr);
    m_api.proxyDestroy(xdgOutput);
}

void ZR_WaylandMonitorInformer::discardOutput(wl_proxy *output)
{
    // wl_output has no destructor request below version 3: only the client
    // side is freed; events the compositor still sends to it are dropped by
    // the library.
    if (output && m_api.proxyDestroy)
        m_api.proxyDestroy(output);
}

void ZR_WaylandMonitorInformer::fetchXdgOutput(wl_proxy *output, const char *tag)
{
    if (!m_xdgOutputManager)
        return;
    wl_proxy *xdgOutput = m_api.proxyMarshalConstructor(m_xdgOutputManager, zr_wayland::kXdgOutputManagerGetXdgOutput,
                                                        &zr_wayland::zxdgOutputV1Interface, nullptr, output);
    if (!xdgOutput) {
        ZR_LOG(PLATFORM, "ZR_WaylandMonitorInformer::%s: wl_proxy_marshal_constructor was failed", tag);
        return;
    }
    OutputInfo *record = recordOfOutput(output);
    if (!record) {
        discardXdgOutput(xdgOutput);
        return;
    }
    // The older xdg output is given back: the compositor would otherwise
    // keep it, and send it every later change, for as long as we run.
    discardXdgOutput(record->xdgOutput);
    record->xdgOutput = xdgOutput;
    if (m_api.proxyAddListener(xdgOutput, listenerTable(kXdgOutputListener), this) != 0)
        ZR_LOG(PLATFORM, "ZR_WaylandMonitorInformer::%s: wl_proxy_add_listener was failed", tag);
    // The logical geometry and the name arrive before the handler returns.
    if (m_api.displayRoundtrip(m_display) < 0)
        ZR_LOG(PLATFORM, "ZR_WaylandMonitorInformer::%s: wl_display_roundtrip was failed", tag);
}

void ZR_WaylandMonitorInformer::onRegistryGlobal(void *data, wl_proxy *registry, uint32_t name,
                                                 const char *interface, uint32_t version)
{
    auto *self = static_cast<ZR_WaylandMonitorInformer *>(data);
    const std::string kind = interface ? interface : "";
    if (kind == "wl_output") {
        const uint32_t bound = std::min(version, kOutputVersion);
        wl_proxy *output = self->m_api.proxyMarshalConstructorVersioned(
            registry, kRegistryBind, self->m_api.outputInterface, bound, name, self->m_api.outputInterface->name,
            bound, nullptr);
        // A failed bind gets neither a listener nor a record.
        if (!output) {
            ZR_LOG(PLATFORM, "ZR_WaylandMonitorInformer::%s: wl_proxy_marshal_constructor_versioned was failed",
                   "global_add");
            return;
        }
        OutputInfo record;
        record.registryName = name;
        record.output = output;
        self->m_outputs.push_back(record);
        if (self->m_api.proxyAddListener(output, listenerTable(kOutputListener), self) != 0)
            ZR_LOG(PLATFORM, "ZR_WaylandMonitorInformer::%s: wl_proxy_add_listener was failed", "global_add");
        if (self->m_api.displayRoundtrip(self->m_display) < 0)
            ZR_LOG(PLATFORM, "ZR_WaylandMonitorInformer::%s: wl_display_roundtrip was failed", "global_add");
    } else if (kind == "zxdg_output_manager_v1") {
        if (self->m_xdgOutputManager)
            return;
        // Never above the version whose events the listener knows: a newer
        // compositor would otherwise send events the listener has no slot for.
        const uint32_t bound = std::min(version, zr_wayland::kXdgOutputManagerVersion);
        wl_proxy *manager = self->m_api.proxyMarshalConstructorVersioned(
            registry, kRegistryBind, &zr_wayland::zxdgOutputManagerV1Interface, bound, name,
            zr_wayland::zxdgOutputManagerV1Interface.name, bound, nullptr);
        if (!manager) {
            ZR_LOG(PLATFORM, "ZR_WaylandMonitorInformer::%s: wl_proxy_marshal_constructor_versioned was failed",
                   "global_add");
            return;
        }
        self->m_xdgOutputManager = manager;
        // Outputs announced before the manager get their xdg outputs now, or
        // their ids would stay registry numbers. Each fetch runs a round
        // trip, in which a waiting output may be withdrawn (and its proxy
        // freed): each is looked up again by its registry name.
        std::vector<uint32_t> waiting;
        for (const auto &record : self->m_outputs)
            if (!record.xdgOutput)
                waiting.push_back(record.registryName);
        for (uint32_t registryName : waiting) {
            auto it = std::find_if(self->m_outputs.begin(), self->m_outputs.end(),
                                   [registryName](const OutputInfo &r) { return r.registryName == registryName; });
            if (it != self->m_outputs.end() && !it->xdgOutput)
                self->fetchXdgOutput(it->output, "global_add");
        }
    }
}

void ZR_WaylandMonitorInformer::onRegistryGlobalRemove(void *data, wl_proxy *, uint32_t name)
{
    auto *self = static_cast<ZR_WaylandMonitorInformer *>(data);
    auto it = std::find_if(self->m_outputs.begin(), self->m_outputs.end(),
                           [name](const OutputInfo &r) { return r.registryName == name; });
    if (it == self->m_outputs.end())
        return;
    wl_proxy *output = it->output;
    wl_proxy *xdgOutput = it->xdgOutput;
    self->m_outputs.erase(it);
    self->discardXdgOutput(xdgOutput);
    self->discardOutput(output);
}

void ZR_WaylandMonitorInformer::onOutputGeometry(void *data, wl_proxy *output, int32_t x, int32_t y, int32_t,
                                                 int32_t, int32_t, const char *, const char *model,
                                                 int32_t transform)
{
    auto *self = static_cast<ZR_WaylandMonitorInformer *>(data);
    OutputInfo *record = self->recordOfOutput(output);
    if (!record)
        return;
    record->geometry.x = x;
    record->geometry.y = y;
    record->model = model ? model : "";
    record->transform = transform;
    record->logicalGeometry.reset();
    self->fetchXdgOutput(output, "geom");
}

void ZR_WaylandMonitorInformer::onOutputMode(void *data, wl_proxy *output, uint32_t, int32_t width,
                                             int32_t height, int32_t)
{
    auto *self = static_cast<ZR_WaylandMonitorInformer *>(data);
    if (OutputInfo *record = self->recordOfOutput(output)) {
        record->geometry.width = width;
        record->geometry.height = height;
    }
}

void ZR_WaylandMonitorInformer::onOutputScale(void *data, wl_proxy *output, int32_t factor)
{
    auto *self = static_cast<ZR_WaylandMonitorInformer *>(data);
    if (OutputInfo *record = self->recordOfOutput(output))
        record->scale = factor;
}

void ZR_WaylandMonitorInformer::onXdgOutputLogicalPosition(void *data, wl_proxy *xdgOutput, int32_t x, int32_t y)
{
    auto *self = static_cast<ZR_WaylandMonitorInformer *>(data);
    if (OutputInfo *record = self->recordOfXdgOutput(xdgOutput)) {
        if (!record->logicalGeometry)
            record->logicalGeometry = kv::Geometry<long>(0, 0, 0, 0);
        record->logicalGeometry->x = x;
        record->logicalGeometry->y = y;
    }
}

void ZR_WaylandMonitorInformer::onXdgOutputLogicalSize(void *data, wl_proxy *xdgOutput, int32_t width,
                                                       int32_t height)
{
    auto *self = static_cast<ZR_WaylandMonitorInformer *>(data);
    if (OutputInfo *record = self->recordOfXdgOutput(xdgOutput)) {
        if (!record->logicalGeometry)
            record->logicalGeometry = kv::Geometry<long>(0, 0, 0, 0);
        record->logicalGeometry->width = width;
        record->logicalGeometry->height = height;
    }
}

void ZR_WaylandMonitorInformer::onXdgOutputName(void *data, wl_proxy *xdgOutput, const char *name)
{
    auto *self = static_cast<ZR_WaylandMonitorInformer *>(data);
    if (OutputInfo *record = self->recordOfXdgOutput(xdgOutput))
        record->name = name ? name : "";
}
