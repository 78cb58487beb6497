// The web manager's start beside the least reference (least_web_view: a bare
// QWebEngineView that loads the address and is shown at once), on the same
// page, web server and X server, run interleaved: from the controller's
// construction (the view's, for the reference) to the end of the first load
// of the room's page (loadFinished), and to the loaded page on screen; cold
// (the first in a process, which starts Qt WebEngine) and warm (later
// controllers in the same process). Also the room manager's memory with the
// page loaded (its own resident set and that of Qt WebEngine's helper
// processes). Runs inside the test rig (it uses the settings file's fixed
// place) with Xvfb and a local web server:
//
//   tests/rig/sandbox --init build/main/tests/rig/rig-init -- build/main/bench/web_manager_bench [PROCESSES
//   [ROUNDS]]
//
// PROCESSES programs of each kind (default 5) run one after the other, the
// two kinds taking turns; each program makes ROUNDS (default 4) controllers or
// views. Cold figures are the median over the programs, warm figures the
// median over all their later rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QWebEngineView>
#include <QWindow>

#include "PageServer.h"
#include "ScriptedMonitors.h"
#include "WebRig.h"
#include "manager/web/ZRQWebViewBase.h"
#include "manager/web/ZRQWebViewManager.h"
#include "manager/web/ZRQWebViewPage.h"
#include "rig/TestSupport.h"
#include "rig/XServer.h"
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

// One program's rounds as it printed them: "LOAD_MS SHOWN_MS" per round, and
// for the controller a last line "memory PROCESS_KB TREE_KB".
struct Run {
    std::vector<double> load, shown;
    long processKb = 0, treeKb = 0;
};

Run runProgram(const std::string &command)
{
    Run run;
    FILE *out = popen(command.c_str(), "r");
    if (!out)
        return run;
    char line[256];
    while (std::fgets(line, sizeof line, out)) {
        std::istringstream in(line);
        std::string first;
        in >> first;
        if (first == "memory") {
            in >> run.processKb >> run.treeKb;
            continue;
        }
        double shown = 0;
        if (in >> shown) {
            run.load.push_back(std::atof(first.c_str()));
            run.shown.push_back(shown);
        }
    }
    if (pclose(out) != 0)
        run.load.clear();
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One web manager program: ROUNDS controllers one after the other, each
// shown and then released, on the X server of DISPLAY.
int controllerRounds(const std::string &url, int rounds)
{
    auto &rig = webtest::WebRig::startOn(std::getenv("DISPLAY"));
    webtest::WebRig::writeSettings([&](settings::SettingsPair &s) { s.web.webMgrUrl = url; });
    auto monitors = std::make_shared<webtest::ScriptedMonitorsManager>();
    monitors->add("xid-first", kv::Geometry<long>(0, 0, 1920, 1080), true);
    for (int i = 0; i < rounds; ++i) {
        double loadMs = -1;
        const auto start = std::chrono::steady_clock::now();
        auto controller = std::make_shared<ZRQWebViewManager>(std::make_shared<ZRQSettingsManager>(),
                                                              monitors);
        // On the page before the window forwards its signal to the
        // controller: the time of the signal, not of the placement after it.
        QObject::connect(controller->webPage(), &QWebEnginePage::loadFinished, [&](bool ok) {
            loadMs = ok
                ? std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()
                : -2;
        });
        controller->onShowChromium();
        // A plain event loop: a wait that sleeps between rounds of events
        // (QTest::qWait) slows Qt WebEngine's many round trips down.
        const auto exposed = [&] {
            const QWindow *w = controller->webView()->windowHandle();
            return w && w->isExposed();
        };
        while (loadMs == -1 || (loadMs > 0 && !exposed()))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (loadMs < 0)
            return 1;
        std::printf(
            "%.1f %.1f\n", loadMs,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (i == 0)
            std::printf("memory %ld %ld\n", statusKb("self", "VmRSS:"), treeRssKb(std::to_string(getpid())));
        std::fflush(stdout);
    }
    rig.stop();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--controller") {
        const int status = controllerRounds(argv[2], std::atoi(argv[3]));
        std::fflush(stdout);
        _exit(status);
    }
    testsupport::enterRig(argc, argv);
    const int processes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int rounds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 4;

    testsupport::XServer x = testsupport::XServer::xvfb("1920x1080");
    webtest::PageServer server;
    server.putPage("index.html", "Room control", "<input id='text'><p>Room 4.12</p>");
    const std::string url = server.url();
    testsupport::TempDir dir;
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The rig runs as root, where Chromium's sandbox cannot work.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);

    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = 0;
    const std::string benchDir = std::string(self).substr(0, std::string(self).rfind('/'));

    std::vector<Run> controller, bare;
    for (int p = 0; p < processes; ++p) {
        for (int k = 0; k < 2; ++k) {
            // Each program starts with empty browser folders.
            const std::string folder = dir.path() + "/run" + std::to_string(p) + "-" + std::to_string(k);
            std::filesystem::create_directories(folder + "/data");
            std::filesystem::create_directories(folder + "/cache");
            setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
            setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
            const bool controllerTurn = (p + k) % 2 == 0;
            const std::string command = controllerTurn
                ? std::string(self) + " --controller '" + url + "' " + std::to_string(rounds)
                : benchDir + "/least_web_view '" + url + "' " + std::to_string(rounds);
            Run run = runProgram(command + " 2>/dev/null");
            if (run.load.size() != static_cast<std::size_t>(rounds)) {
                std::fprintf(stderr, "the page did not load (%s)\n", command.c_str());
                return 1;
            }
            (controllerTurn ? controller : bare).push_back(std::move(run));
        }
    }

    const auto cold = [](const std::vector<Run> &runs, std::vector<double> Run::*what) {
        std::vector<double> v;
        for (const auto &r : runs)
            v.push_back((r.*what).front());
        return median(v);
    };
    const auto warm = [](const std::vector<Run> &runs, std::vector<double> Run::*what) {
        std::vector<double> v;
        for (const auto &r : runs)
            v.insert(v.end(), (r.*what).begin() + 1, (r.*what).end());
        return median(v);
    };
    std::printf("web manager start, %d programs of each kind, %d rounds each (medians, ms)\n", processes,
                rounds);
    std::printf("%-34s %12s %12s %7s\n", "", "controller", "bare view", "ratio");
    const auto row = [](const char *name, double c, double b) {
        std::printf("%-34s %12.1f %12.1f %7.2f\n", name, c, b, b > 0 ? c / b : 0.0);
    };
    row("start -> loadFinished, cold", cold(controller, &Run::load), cold(bare, &Run::load));
    row("start -> loadFinished, warm", warm(controller, &Run::load), warm(bare, &Run::load));
    row("start -> page on screen, cold", cold(controller, &Run::shown), cold(bare, &Run::shown));
    row("start -> page on screen, warm", warm(controller, &Run::shown), warm(bare, &Run::shown));
    std::vector<double> processMiB, treeMiB;
    for (const auto &r : controller) {
        processMiB.push_back(r.processKb / 1024.0);
        treeMiB.push_back(r.treeKb / 1024.0);
    }
    std::printf(
        "memory with the page loaded: manager %.1f MiB RSS, with Qt WebEngine's processes %.1f MiB RSS\n",
        median(processMiB), median(treeMiB));
    return 0;
}
