// fake-wayland-compositor: a Wayland compositor that has outputs and nothing
// else, driven line by line from its standard input by the test that started
// it. It serves wl_output and, when asked, zxdg_output_manager_v1, so a test
// can unplug outputs, resend an output's properties, announce the xdg-output
// manager late or never, and advertise versions above what a client knows.
//
//   fake-wayland-compositor --socket NAME [--output-version N] [--xdg-version N]
//
// The versions are the ones advertised in the registry (wl_output: 4 unless
// told; zxdg_output_manager_v1: 3 unless told); versions above what this
// library's descriptions know are advertised all the same.
//
// Commands (one per line; each is answered with one line starting "ok" once
// its events are flushed to every client, or "error ..."):
//   output NAME MODEL X Y WIDTH HEIGHT SCALE TRANSFORM
//        a new output global -> "ok global N" (N: its registry name)
//   remove NAME       the output's global is withdrawn (global_remove)
//   round NAME X Y WIDTH HEIGHT SCALE TRANSFORM
//        new properties, sent to every bound wl_output and zxdg_output_v1 of
//        that output as one round ending with done
//   mode NAME WIDTH HEIGHT
//        a new mode alone: the mode event, the xdg outputs' logical size, done
//   xdg-manager       announces zxdg_output_manager_v1
//   objects NAME      -> "ok outputs A xdg-outputs B": how many wl_output and
//                     zxdg_output_v1 objects of that output clients still hold
// Reports, written as they happen:
//   "bind wl_output V", "bind zxdg_output_manager_v1 V" (V: version bound),
//   "get_xdg_output NAME", "client-gone".
// The program ends when its standard input closes.
#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include "xdg-output-unstable-v1-server-protocol.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Output {
    std::string name;
    std::string model;
    int32_t x = 0, y = 0, width = 0, height = 0, scale = 1, transform = 0;
    wl_global *global = nullptr;
    uint32_t registryName = 0;
    std::vector<wl_resource *> outputs;
    std::vector<wl_resource *> xdgOutputs;
};

struct Compositor {
    wl_display *display = nullptr;
    // Copies of the protocol descriptions with the advertised versions (the
    // registry refuses versions above an interface's own).
    wl_interface outputInterface{};
    wl_interface xdgManagerInterface{};
    wl_interface xdgOutputInterface{};
    int outputVersion = 4;
    int xdgVersion = 3;
    wl_global *xdgManager = nullptr;
    // Outputs live until the program ends: clients may still hold objects of
    // a withdrawn one.
    std::list<Output> outputs;
    // libwayland-server numbers the globals of a display from 1 on, in the
    // order they are made.
    uint32_t globalsMade = 0;
    std::string input;
    bool running = true;
};

Compositor g;

void report(const std::string &line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

Output *outputNamed(const std::string &name)
{
    for (auto &o : g.outputs)
        if (o.name == name)
            return &o;
    return nullptr;
}

void forget(std::vector<wl_resource *> &list, wl_resource *resource)
{
    list.erase(std::remove(list.begin(), list.end(), resource), list.end());
}

// Logical size: the mode turned by the transform and divided by the scale.
void logicalSize(const Output &o, int32_t &w, int32_t &h)
{
    const bool turned = o.transform % 2 == 1;
    w = (turned ? o.height : o.width) / std::max(1, o.scale);
    h = (turned ? o.width : o.height) / std::max(1, o.scale);
}

void sendOutputProperties(const Output &o, wl_resource *resource)
{
    const int version = wl_resource_get_version(resource);
    wl_output_send_geometry(resource, o.x, o.y, 600, 340, WL_OUTPUT_SUBPIXEL_UNKNOWN, "Kestrova", o.model.c_str(),
                            o.transform);
    wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED, o.width, o.height, 60000);
    if (version >= WL_OUTPUT_SCALE_SINCE_VERSION)
        wl_output_send_scale(resource, o.scale);
    if (version >= WL_OUTPUT_NAME_SINCE_VERSION) {
        wl_output_send_name(resource, o.name.c_str());
        wl_output_send_description(resource, o.model.c_str());
    }
}

void sendOutputDone(wl_resource *resource)
{
    if (wl_resource_get_version(resource) >= WL_OUTPUT_DONE_SINCE_VERSION)
        wl_output_send_done(resource);
}

// The xdg output's properties; from version 3 on its round ends with the
// wl_output's done (sent by the caller), before that with its own.
void sendXdgProperties(const Output &o, wl_resource *xdgOutput)
{
    const int version = wl_resource_get_version(xdgOutput);
    int32_t w = 0, h = 0;
    logicalSize(o, w, h);
    zxdg_output_v1_send_logical_position(xdgOutput, o.x, o.y);
    zxdg_output_v1_send_logical_size(xdgOutput, w, h);
    if (version >= ZXDG_OUTPUT_V1_NAME_SINCE_VERSION) {
        zxdg_output_v1_send_name(xdgOutput, o.name.c_str());
        zxdg_output_v1_send_description(xdgOutput, o.model.c_str());
    }
    if (version < 3)
        zxdg_output_v1_send_done(xdgOutput);
}

// --- wl_output

void outputRelease(wl_client *, wl_resource *resource)
{
    wl_resource_destroy(resource);
}

const struct wl_output_interface kOutputRequests = {outputRelease};

void outputResourceGone(wl_resource *resource)
{
    auto *o = static_cast<Output *>(wl_resource_get_user_data(resource));
    forget(o->outputs, resource);
}

void bindOutput(wl_client *client, void *data, uint32_t version, uint32_t id)
{
    auto *o = static_cast<Output *>(data);
    wl_resource *resource = wl_resource_create(client, &g.outputInterface, static_cast<int>(version), id);
    if (!resource) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(resource, &kOutputRequests, o, outputResourceGone);
    o->outputs.push_back(resource);
    report("bind wl_output " + std::to_string(version));
    sendOutputProperties(*o, resource);
    sendOutputDone(resource);
}

// --- zxdg_output_v1 and its manager

void xdgOutputDestroy(wl_client *, wl_resource *resource)
{
    wl_resource_destroy(resource);
}

const struct zxdg_output_v1_interface kXdgOutputRequests = {xdgOutputDestroy};

void xdgOutputResourceGone(wl_resource *resource)
{
    auto *o = static_cast<Output *>(wl_resource_get_user_data(resource));
    forget(o->xdgOutputs, resource);
}

void xdgManagerDestroy(wl_client *, wl_resource *resource)
{
    wl_resource_destroy(resource);
}

void xdgManagerGetXdgOutput(wl_client *client, wl_resource *manager, uint32_t id, wl_resource *outputResource)
{
    auto *o = static_cast<Output *>(wl_resource_get_user_data(outputResource));
    wl_resource *xdgOutput =
        wl_resource_create(client, &g.xdgOutputInterface, wl_resource_get_version(manager), id);
    if (!xdgOutput) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(xdgOutput, &kXdgOutputRequests, o, xdgOutputResourceGone);
    o->xdgOutputs.push_back(xdgOutput);
    report("get_xdg_output " + o->name);
    sendXdgProperties(*o, xdgOutput);
    if (wl_resource_get_version(xdgOutput) >= 3)
        sendOutputDone(outputResource);
}

const struct zxdg_output_manager_v1_interface kXdgManagerRequests = {xdgManagerDestroy, xdgManagerGetXdgOutput};

void bindXdgManager(wl_client *client, void *, uint32_t version, uint32_t id)
{
    wl_resource *resource = wl_resource_create(client, &g.xdgManagerInterface, static_cast<int>(version), id);
    if (!resource) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(resource, &kXdgManagerRequests, nullptr, nullptr);
    report("bind zxdg_output_manager_v1 " + std::to_string(version));
}

// --- commands

std::string addOutput(std::istringstream &in)
{
    Output o;
    if (!(in >> o.name >> o.model >> o.x >> o.y >> o.width >> o.height >> o.scale >> o.transform))
        return "error output NAME MODEL X Y WIDTH HEIGHT SCALE TRANSFORM";
    if (outputNamed(o.name))
        return "error output " + o.name + " exists";
    g.outputs.push_back(o);
    Output &kept = g.outputs.back();
    kept.global = wl_global_create(g.display, &g.outputInterface, g.outputVersion, &kept, bindOutput);
    if (!kept.global)
        return "error wl_global_create";
    kept.registryName = ++g.globalsMade;
    return "ok global " + std::to_string(kept.registryName);
}

std::string removeOutput(std::istringstream &in)
{
    std::string name;
    in >> name;
    Output *o = outputNamed(name);
    if (!o || !o->global)
        return "error no output " + name;
    // Withdrawn but kept: a client that has not yet seen global_remove may
    // still bind it without an error.
    wl_global_remove(o->global);
    // A later "output" of that name is a new output.
    o->name += "#removed";
    return "ok";
}

std::string resendOutput(std::istringstream &in)
{
    std::string name;
    in >> name;
    Output *o = outputNamed(name);
    if (!o)
        return "error no output " + name;
    Output next = *o;
    if (!(in >> next.x >> next.y >> next.width >> next.height >> next.scale >> next.transform))
        return "error round NAME X Y WIDTH HEIGHT SCALE TRANSFORM";
    o->x = next.x;
    o->y = next.y;
    o->width = next.width;
    o->height = next.height;
    o->scale = next.scale;
    o->transform = next.transform;
    for (wl_resource *r : o->outputs)
        sendOutputProperties(*o, r);
    for (wl_resource *r : o->xdgOutputs)
        sendXdgProperties(*o, r);
    for (wl_resource *r : o->outputs)
        sendOutputDone(r);
    return "ok";
}

std::string changeMode(std::istringstream &in)
{
    std::string name;
    in >> name;
    Output *o = outputNamed(name);
    int32_t width = 0, height = 0;
    if (!o || !(in >> width >> height))
        return "error mode NAME WIDTH HEIGHT";
    o->width = width;
    o->height = height;
    for (wl_resource *r : o->outputs)
        wl_output_send_mode(r, WL_OUTPUT_MODE_CURRENT, width, height, 60000);
    int32_t w = 0, h = 0;
    logicalSize(*o, w, h);
    for (wl_resource *r : o->xdgOutputs) {
        zxdg_output_v1_send_logical_size(r, w, h);
        if (wl_resource_get_version(r) < 3)
            zxdg_output_v1_send_done(r);
    }
    for (wl_resource *r : o->outputs)
        sendOutputDone(r);
    return "ok";
}

std::string announceXdgManager()
{
    if (g.xdgManager)
        return "error xdg-manager exists";
    g.xdgManager = wl_global_create(g.display, &g.xdgManagerInterface, g.xdgVersion, nullptr, bindXdgManager);
    if (!g.xdgManager)
        return "error wl_global_create";
    ++g.globalsMade;
    return "ok";
}

std::string countObjects(std::istringstream &in)
{
    std::string name;
    in >> name;
    const Output *o = outputNamed(name);
    if (!o)
        return "error no output " + name;
    return "ok outputs " + std::to_string(o->outputs.size()) + " xdg-outputs " + std::to_string(o->xdgOutputs.size());
}

std::string runCommand(const std::string &line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "output")
        return addOutput(in);
    if (verb == "remove")
        return removeOutput(in);
    if (verb == "round")
        return resendOutput(in);
    if (verb == "mode")
        return changeMode(in);
    if (verb == "xdg-manager")
        return announceXdgManager();
    if (verb == "objects")
        return countObjects(in);
    return "error unknown command " + verb;
}

int onInput(int fd, uint32_t, void *)
{
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        g.running = false;
        return 0;
    }
    g.input.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = g.input.find('\n')) != std::string::npos) {
        const std::string line = g.input.substr(0, end);
        g.input.erase(0, end + 1);
        const std::string answer = runCommand(line);
        // The answer follows the events: a client's next round trip finds them.
        wl_display_flush_clients(g.display);
        report(answer);
    }
    return 0;
}

void onClientGone(wl_listener *listener, void *)
{
    wl_list_remove(&listener->link);
    delete listener;
    report("client-gone");
}

void onClientCreated(wl_listener *, void *data)
{
    auto *client = static_cast<wl_client *>(data);
    auto *gone = new wl_listener;
    gone->notify = onClientGone;
    wl_client_add_destroy_listener(client, gone);
}

wl_listener g_clientCreated;

} // namespace

int main(int argc, char **argv)
{
    std::string socket;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--socket")
            socket = argv[i + 1];
        else if (option == "--output-version")
            g.outputVersion = std::atoi(argv[i + 1]);
        else if (option == "--xdg-version")
            g.xdgVersion = std::atoi(argv[i + 1]);
    }
    if (socket.empty() || g.outputVersion < 1 || g.xdgVersion < 1) {
        std::fprintf(stderr, "usage: %s --socket NAME [--output-version N] [--xdg-version N]\n", argv[0]);
        return 2;
    }
    g.outputInterface = wl_output_interface;
    g.outputInterface.version = std::max(g.outputInterface.version, g.outputVersion);
    g.xdgManagerInterface = zxdg_output_manager_v1_interface;
    g.xdgManagerInterface.version = std::max(g.xdgManagerInterface.version, g.xdgVersion);
    g.xdgOutputInterface = zxdg_output_v1_interface;
    g.xdgOutputInterface.version = std::max(g.xdgOutputInterface.version, g.xdgVersion);

    g.display = wl_display_create();
    if (!g.display || wl_display_add_socket(g.display, socket.c_str()) != 0) {
        std::fprintf(stderr, "cannot listen on %s\n", socket.c_str());
        return 1;
    }
    g_clientCreated.notify = onClientCreated;
    wl_display_add_client_created_listener(g.display, &g_clientCreated);
    wl_event_loop *loop = wl_display_get_event_loop(g.display);
    wl_event_loop_add_fd(loop, STDIN_FILENO, WL_EVENT_READABLE, onInput, nullptr);
    report("ready");
    while (g.running) {
        wl_display_flush_clients(g.display);
        wl_event_loop_dispatch(loop, -1);
    }
    wl_display_destroy_clients(g.display);
    wl_display_destroy(g.display);
    return 0;
}
