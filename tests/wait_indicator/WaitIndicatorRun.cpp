/*
 * Starts the wait-indicator program as a child process on a test X server and inspects it from
 * outside. The constructor builds the child's environment and spawns it, with its output going to
 * a file in a private temp folder. running and waitForExit poll waitpid and keep the first reaped
 * status, which the destructor also relies on. windows queries the server with xdotool, xwininfo
 * and xprop. shownFrame grabs a window's pixels with import and compares them with the 40 frame
 * images, which are decoded once from the source tree; the server is held by reference, so it must
 * outlive the Indicator.
 */
#include "WaitIndicatorRun.h"

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <stb/stb_image.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace waitind {

using testsupport::runShell;

namespace {

constexpr int frameCount = 40;

// Decodes an in-memory PNG to packed 8-bit RGB, forcing 3 channels whatever the file holds. On
// failure it returns empty and leaves width and height untouched; callers start them at 0, so a
// failure reads as 0x0.
std::vector<unsigned char> decodeRgb(const std::string &png, int *width, int *height)
{
    int w = 0, h = 0, n = 0;
    unsigned char *pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char *>(png.data()),
                                                  static_cast<int>(png.size()), &w, &h, &n, 3);
    if (!pixels)
        return {};
    // Copies into a vector so the stb buffer can be freed at once; the size is w*h*3, e.g.
    // 480*320*3 = 460800 bytes.
    std::vector<unsigned char> rgb(pixels, pixels + static_cast<std::size_t>(w) * h * 3);
    stbi_image_free(pixels);
    *width = w;
    *height = h;
    return rgb;
}

// The 40 frames as RGB pixels, read once from the source tree.
const std::vector<std::vector<unsigned char>> &frames()
{
    static std::vector<std::vector<unsigned char>> all;
    static std::once_flag once;
    // If the lambda throws (a missing or wrongly sized frame), the once flag stays unset and the
    // next call tries the whole load again.
    std::call_once(once, [] {
        for (int i = 0; i < frameCount; ++i) {
            char name[64];
            // %02d pads the number to two digits, giving room_00000.png up to room_00039.png.
            std::snprintf(name, sizeof name, "/src/wait_indicator/img/room_000%02d.png", i);
            int w = 0, h = 0;
            auto rgb = decodeRgb(testsupport::readFile(testsupport::sourceDir() + name), &w, &h);
            // Every frame must be 480x320, so that a byte-for-byte comparison with a grab of the
            // same size means something.
            if (w != 480 || h != 320)
                throw std::runtime_error(std::string("bad frame ") + name);
            all.push_back(std::move(rgb));
        }
    });
    return all;
}

// Returns the first integer after "label:" in xwininfo-style text, or -1 when the label is absent.
long field(const std::string &text, const std::string &label)
{
    std::smatch m;
    if (std::regex_search(text, m, std::regex(label + ":\\s*(-?[0-9]+)")))
        return std::stol(m[1]);
    return -1;
}

} // namespace

std::string programPath()
{
    return testsupport::binDir() + "/kestrova-room-wait-indicator";
}

Indicator::Indicator(const testsupport::XServer &server, const std::vector<std::string> &extraEnv)
    : m_server(server)
{
    // Copies the current environment into a map so that later entries replace earlier ones by
    // name; an inherited entry without '=' is kept with an empty value.
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    // DISPLAY, the xcb platform and a private runtime folder are forced here, and extraEnv is
    // applied afterwards, so a test can override even these.
    env["DISPLAY"] = server.display();
    env["QT_QPA_PLATFORM"] = "xcb";
    env["XDG_RUNTIME_DIR"] = m_dir.path();
    for (const auto &entry : extraEnv) {
        const auto eq = entry.find('=');
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    std::vector<std::string> envText;
    for (const auto &[k, v] : env)
        envText.push_back(k + "=" + v);
    // envp points into envText's strings, so envText must stay alive until posix_spawn has
    // returned.
    std::vector<char *> envp;
    for (auto &e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string program = programPath();
    const std::string log = m_dir.file("output.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null and stdout goes to a truncated output.txt; stderr is then
    // duplicated from stdout, so both streams land in the one file that output() reads.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char *> argv{const_cast<char *>(program.c_str()), nullptr};
    const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
    if (rc != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

Indicator::~Indicator()
{
    // Killing and then reaping leaves no stray process or zombie behind; the wait is capped at 10
    // seconds.
    if (running()) {
        kill(m_pid, SIGKILL);
        waitForExit(std::chrono::seconds(10));
    }
}

// waitpid with WNOHANG returns 0 while the child runs. Once the child is reaped, its status is
// stored, because a pid can be reaped only once and later calls must still report it. A waitpid
// error (-1) also reads as not running but stores no status.
bool Indicator::running()
{
    if (m_status)
        return false;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_status = status;
        return false;
    }
    return r == 0;
}

std::optional<int> Indicator::waitForExit(std::chrono::milliseconds limit)
{
    // Polls every 20 ms until the child exits or the deadline passes.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // This can be empty even without a time-out, when running() stopped because of a waitpid
    // error.
    return m_status;
}

std::string Indicator::output() const
{
    return testsupport::readFile(m_dir.file("output.txt"));
}

std::vector<Window> Indicator::windows() const
{
    std::vector<Window> result;
    // xdotool prints the ids of visible windows owned by the pid, separated by whitespace; its
    // errors are discarded, so a failed search yields no windows.
    std::istringstream ids(m_server.run("xdotool search --onlyvisible --pid " + std::to_string(m_pid) +
                                        " 2>/dev/null"));
    std::string id;
    while (ids >> id) {
        Window w;
        w.id = id;
        const std::string info = m_server.run("xwininfo -id " + id + " 2>&1");
        w.x = field(info, "Absolute upper-left X");
        w.y = field(info, "Absolute upper-left Y");
        w.width = field(info, "Width");
        w.height = field(info, "Height");
        // Both flags come from plain substring matches in xwininfo's text.
        w.overrideRedirect = info.find("Override Redirect State: yes") != std::string::npos;
        w.viewable = info.find("Map State: IsViewable") != std::string::npos;
        w.properties = m_server.run("xprop -id " + id + " 2>&1");
        result.push_back(std::move(w));
    }
    // Ordering by x, then y, lets tests compare windows against expected positions from left to
    // right.
    std::sort(result.begin(), result.end(),
              [](const Window &a, const Window &b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); });
    return result;
}

std::vector<Window> Indicator::waitForWindows(std::size_t count, std::chrono::milliseconds limit) const
{
    std::vector<Window> seen;
    // seen keeps the last poll's result even on time-out, so callers can assert on its size.
    testsupport::waitUntil(
        [&] {
            seen = windows();
            return seen.size() == count;
        },
        limit);
    return seen;
}

int Indicator::shownFrame(const Window &window) const
{
    // import writes the window content as PNG to stdout; a failed grab decodes to 0x0 and gives
    // -1.
    const std::string png = m_server.run("import -window " + window.id + " png:- 2>/dev/null");
    int w = 0, h = 0;
    const auto rgb = decodeRgb(png, &w, &h);
    if (w != 480 || h != 320)
        return -1;
    const auto &all = frames();
    // Only an exact match of every byte counts, so a half-done repaint gives -1.
    for (int i = 0; i < frameCount; ++i)
        if (all[static_cast<std::size_t>(i)] == rgb)
            return i;
    return -1;
}

} // namespace waitind
