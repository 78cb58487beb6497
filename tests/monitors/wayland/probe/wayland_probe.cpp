// wayland-probe [--manager]: one line "loaded=L connected=C error=TEXT" for
// the output informer, then one "output ..." line per record; with
// --manager, "ready=R" and one "monitor ..." line per monitor of a Wayland
// monitors manager. Ends with "exit".
#include <cstdio>
#include <cstring>
#include <memory>

#include "monitors/ZR_LinuxMonitorsManagerFactory.h"
#include "monitors/wayland/ZR_WaylandMonitorInformer.h"
#include "monitors/wayland/ZR_WaylandMonitorsManager.h"

int main(int argc, char **argv)
{
    const bool manager = argc > 1 && std::strcmp(argv[1], "--manager") == 0;
    {
        ZR_WaylandMonitorInformer informer;
        std::printf("loaded=%d connected=%d error=%s\n", informer.isLoaded(), informer.isConnected(),
                    informer.getErrorText().c_str());
        auto outputs = informer.getOutputs();
        for (const auto &o : outputs.value)
            std::printf("output name=%s model=%s geometry=%ld,%ld,%ld,%ld scale=%d transform=%d\n", o.name.c_str(),
                        o.model.c_str(), o.geometry.x, o.geometry.y, o.geometry.width, o.geometry.height, o.scale,
                        o.transform);
    }
    if (manager) {
        auto m = std::make_shared<zr::detail::SH<ZR_WaylandMonitorsManager>>();
        std::printf("ready=%d\n", m->isReady());
        auto list = m->getMonitors();
        for (const auto &weak : list.value)
            if (auto mon = weak.lock()) {
                const auto g = mon->getGeometry();
                std::printf("monitor id=%s geometry=%ld,%ld,%ld,%ld primary=%d\n", mon->getId().c_str(), g.x, g.y,
                            g.width, g.height, mon->isPrimary());
            }
    }
    std::printf("exit\n");
    return 0;
}
