// ZR_WaylandMonitorInformer: the Wayland client of the monitors layer. It
// opens libwayland-client at run time ("libwayland-client.so.0", never linked,
// so the program starts where the library is missing), connects to the
// compositor named by the environment, follows the registry's wl_output and
// zxdg_output_manager_v1 globals and keeps one record per output.
//
// Errors: init leaves a fixed English text in getErrorText (empty when all
// went well); getOutputs returns a kv::ZR_Result that fails once the
// connection to the compositor is broken. Handler failures are ZRLog records
// of the PLATFORM module. Nothing throws.
//
// Threads: the connection is used by one thread at a time. init runs in the
// constructor; afterwards every round trip (and so every event handler, which
// changes the records) runs inside getOutputs under the informer's mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitors/Geometry.h"
#include "monitors/ZR_Result.h"

struct wl_display;
struct wl_proxy;
struct wl_interface;

class ZR_WaylandMonitorInformer {
public:
    struct OutputInfo {
        std::string model;
        kv::Geometry<long> geometry{0, 0, 0, 0};
        std::optional<kv::Geometry<long>> logicalGeometry;
        int32_t scale = 1;
        uint32_t registryName = 0;
        int32_t transform = 0;
        std::string name;
        wl_proxy *output = nullptr;
        wl_proxy *xdgOutput = nullptr;
    };
    using OutputList = std::vector<OutputInfo>;

    // The ten entry points of libwayland-client, looked up by name.
    struct Library {
        wl_display *(*displayConnect)(const char *name) = nullptr;
        void (*displayDisconnect)(wl_display *display) = nullptr;
        int (*proxyAddListener)(wl_proxy *proxy, void (**implementation)(void), void *data) = nullptr;
        uint32_t (*proxyGetVersion)(wl_proxy *proxy) = nullptr;
        wl_proxy *(*proxyMarshalConstructor)(wl_proxy *proxy, uint32_t opcode, const wl_interface *interface,
                                             ...) = nullptr;
        wl_proxy *(*proxyMarshalConstructorVersioned)(wl_proxy *proxy, uint32_t opcode,
                                                      const wl_interface *interface, uint32_t version,
                                                      ...) = nullptr;
        int (*displayRoundtrip)(wl_display *display) = nullptr;
        int (*displayDispatch)(wl_display *display) = nullptr;
        const wl_interface *registryInterface = nullptr;
        const wl_interface *outputInterface = nullptr;
        // Not among the ten and not required: frees proxies no record needs
        // any more (a replaced xdg output, a withdrawn output) and, at close,
        // the rest. Without it they stay until the process ends.
        void (*proxyDestroy)(wl_proxy *proxy) = nullptr;
    };

    // Runs init.
    ZR_WaylandMonitorInformer();
    // Closes when close was not called.
    ~ZR_WaylandMonitorInformer();
    ZR_WaylandMonitorInformer(const ZR_WaylandMonitorInformer &) = delete;
    ZR_WaylandMonitorInformer &operator=(const ZR_WaylandMonitorInformer &) = delete;

    // Loads the library, connects and reads the first outputs (constructor).
    void init();
    // All ten entry points were found.
    bool isLoaded() const;
    // A compositor answered at construction (and the connection is kept).
    bool isConnected() const;
    std::string getErrorText() const;
    // One round trip with the compositor, then a copy of the records. Fails
    // with code 1 "wl_display_roundtrip was failed" once the connection is
    // broken, code 2 "wayland display is not connected" without one.
    kv::ZR_Result<OutputList> getOutputs();
    // Ends the connection and unloads the library; the informer is not used
    // afterwards.
    void close();

    // Event handlers (listener data: the informer).
    static void onRegistryGlobal(void *data, wl_proxy *registry, uint32_t name, const char *interface,
                                 uint32_t version);
    static void onRegistryGlobalRemove(void *data, wl_proxy *registry, uint32_t name);
    static void onOutputGeometry(void *data, wl_proxy *output, int32_t x, int32_t y, int32_t physicalWidth,
                                 int32_t physicalHeight, int32_t subpixel, const char *make, const char *model,
                                 int32_t transform);
    static void onOutputMode(void *data, wl_proxy *output, uint32_t flags, int32_t width, int32_t height,
                             int32_t refresh);
    static void onOutputScale(void *data, wl_proxy *output, int32_t factor);
    static void onXdgOutputLogicalPosition(void *data, wl_proxy *xdgOutput, int32_t x, int32_t y);
    static void onXdgOutputLogicalSize(void *data, wl_proxy *xdgOutput, int32_t width, int32_t height);
    static void onXdgOutputName(void *data, wl_proxy *xdgOutput, const char *name);

private:
    OutputInfo *recordOfOutput(wl_proxy *output);
    OutputInfo *recordOfXdgOutput(wl_proxy *xdgOutput);
    // Asks the xdg-output manager for the output's xdg output, gives it the
    // listener and makes one round trip. tag names the handler in records.
    void fetchXdgOutput(wl_proxy *output, const char *tag);
    // Frees the proxies of an xdg output (destroy request, then the client
    // side) and of a withdrawn output (client side only) once no record
    // refers to them.
    void discardXdgOutput(wl_proxy *xdgOutput);
    void discardOutput(wl_proxy *output);

    void *m_library = nullptr;
    OutputList m_outputs;
    std::string m_errorText;
    mutable std::mutex m_mutex;

    Library m_api;
    bool m_loaded = false;
    wl_display *m_display = nullptr;
    wl_proxy *m_registry = nullptr;
    wl_proxy *m_xdgOutputManager = nullptr;
};
