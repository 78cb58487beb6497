// The web manager's start: the time from the controller's construction to the
// end of the first load of the room's page (loadFinished), cold (first in the
// process) and warm (later controllers), and the room manager's memory with the
// page loaded (its own resident set and that of Qt WebEngine's helper
// processes). Runs inside the test rig (it uses the settings file's fixed
// place) with Xvfb and a local web server:
//
//   tests/rig/sandbox --init build/main/tests/rig/rig-init -- build/main/bench/web_manager_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <QWebEngineView>

#include "PageServer.h"
#include "ScriptedMonitors.h"
#include "WebRig.h"
#include "manager/web/ZRQWebViewBase.h"
#include "manager/web/ZRQWebViewManager.h"
#include "settings/ZRQSettingsManager.h"

namespace {

long statusKb(const std::string &pid, const char *field)
{
    std::ifstream in("/proc/" + pid + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::char_traits<char>::length(field));
    return 0;
}

std::string parentOf(const std::string &pid)
{
    std::ifstream in("/proc/" + pid + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("PPid:", 0) == 0)
            return std::to_string(std::atol(line.c_str() + 5));
    return {};
}

// Resident set of the process and of its descendants (shared pages counted
// once per process, so an upper bound).
long treeRssKb(const std::string &root)
{
    long total = statusKb(root, "VmRSS:");
    std::vector<std::string> pids;
    if (DIR *dir = opendir("/proc")) {
        while (dirent *e = readdir(dir))
            if (e->d_name[0] >= '1' && e->d_name[0] <= '9')
                pids.emplace_back(e->d_name);
        closedir(dir);
    }
    std::vector<std::string> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto &p : pids)
            if (std::find(tree.begin(), tree.end(), p) == tree.end() &&
                std::find(tree.begin(), tree.end(), parentOf(p)) != tree.end()) {
                std::ifstream comm("/proc/" + p + "/comm");
                std::string name;
                comm >> name;
                if (name.rfind("QtWebEngine", 0) == 0) {
                    tree.push_back(p);
                    total += statusKb(p, "VmRSS:");
                    grew = true;
                }
            }
    }
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    auto &rig = webtest::WebRig::start();
    webtest::PageServer server;
    server.putPage("index.html", "Room control", "<input id='text'><p>Room 4.12</p>");
    const std::string url = server.url();
    webtest::WebRig::writeSettings([&](settings::SettingsPair &s) { s.web.webMgrUrl = url; });
    auto monitors = std::make_shared<webtest::ScriptedMonitorsManager>();
    monitors->add("xid-first", kv::Geometry<long>(0, 0, 1920, 1080), true);
    (void)rig;

    std::vector<double> ms;
    long processKb = 0, treeKb = 0;
    for (int i = 0; i < rounds; ++i) {
        bool loaded = false;
        const auto start = std::chrono::steady_clock::now();
        auto controller = std::make_shared<ZRQWebViewManager>(std::make_shared<ZRQSettingsManager>(), monitors);
        QObject::connect(controller->webView(), &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
        controller->onShowChromium();
        if (!webtest::waitFor([&] { return loaded; })) {
            std::fprintf(stderr, "the page did not load\n");
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (i == 0) {
            webtest::waitFor([&] { return controller->webView()->isVisible(); });
            processKb = statusKb("self", "VmRSS:");
            treeKb = treeRssKb(std::to_string(getpid()));
        }
    }
    std::vector<double> warm(ms.begin() + 1, ms.end());
    std::sort(warm.begin(), warm.end());
    std::printf("controller start -> loadFinished: cold %.1f ms, warm median %.1f ms (min %.1f, max %.1f, %zu rounds)\n",
                ms[0], warm[warm.size() / 2], warm.front(), warm.back(), warm.size());
    std::printf("memory with the page loaded: manager %.1f MiB RSS, with Qt WebEngine's processes %.1f MiB RSS\n",
                processKb / 1024.0, treeKb / 1024.0);
    rig.stop();
    std::fflush(stdout);
    _exit(0);
}
