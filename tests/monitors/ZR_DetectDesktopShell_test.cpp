// Desktop shell detection. Its values are read once per process, so every
// environment row runs in a process of its own (tests/monitors/probe).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>

#include "monitors/ZR_DetectDesktopShell.h"
#include "rig/SpawnCapture.h"
#include "rig/TestSupport.h"

namespace {

using Report = std::map<std::string, std::string>;

const std::vector<std::string> sessionVariables{"DESKTOP_SESSION", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"};

// The probe started with the session variables of a row (and optionally a
// PATH of its own).
std::unique_ptr<testsupport::SpawnedProgram> startProbe(const std::vector<std::string> &session,
                                                        const std::string &path = "")
{
    std::vector<std::string> remove = sessionVariables;
    std::vector<std::string> add = session;
    if (!path.empty()) {
        remove.push_back("PATH");
        add.push_back("PATH=" + path);
    }
    return std::make_unique<testsupport::SpawnedProgram>(testsupport::besideTestProgram("probe/desktop-probe"),
                                                         std::vector<std::string>{"detect"},
                                                         testsupport::environmentWith(remove, add));
}

// What the probe detected: "name=value|" for texts (a value may hold line
// feeds), "name=0/1" for flags.
Report reportOf(testsupport::SpawnedProgram &probe)
{
    const auto result = probe.finish();
    EXPECT_EQ(result.exitCode, 0);
    Report report;
    std::size_t at = 0;
    while (at < result.out.size()) {
        const std::size_t eq = result.out.find('=', at);
        if (eq == std::string::npos)
            break;
        const std::string name = result.out.substr(at, eq - at);
        const bool text = name == "shell" || name == "session" || name == "desktop" || name == "os";
        const std::size_t end = result.out.find(text ? "|\n" : "\n", eq);
        report[name] = result.out.substr(eq + 1, end - eq - 1);
        at = end + (text ? 2 : 1);
    }
    return report;
}

Report detect(const std::vector<std::string> &session, const std::string &path = "")
{
    return reportOf(*startProbe(session, path));
}

void writeScript(const std::string &path, const std::string &body)
{
    testsupport::writeFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

} // namespace

TEST(DesktopShell, EnvironmentTable)
{
    struct Row {
        std::vector<std::string> env;
        Report expected; // only the entries named
    };
    const Row rows[] = {
        {{}, {{"shell", ""}, {"session", ""}, {"desktop", ""}, {"wayland", "0"}, {"gnome", "0"}, {"kde", "0"},
              {"fly", "0"}, {"hasShell", "0"}}},
        {{"DESKTOP_SESSION=default", "XDG_CURRENT_DESKTOP=GNOME"},
         {{"shell", "gnome"}, {"desktop", "gnome"}, {"gnome", "1"}, {"hasShell", "1"}}},
        {{"DESKTOP_SESSION=lightdm-xsession-default", "XDG_CURRENT_DESKTOP="},
         {{"shell", "lightdm-xsession-default"}, {"desktop", ""}}},
        {{"DESKTOP_SESSION=lightdm-xsession-default"}, {{"shell", "lightdm-xsession-default"}}},
        {{"DESKTOP_SESSION=Default", "XDG_CURRENT_DESKTOP=KDE"}, {{"shell", "kde"}, {"kde", "1"}}},
        {{"XDG_CURRENT_DESKTOP=KDE"}, {{"shell", ""}, {"hasShell", "0"}, {"kde", "1"}, {"gnome", "0"}}},
        {{"DESKTOP_SESSION=plasmawayland", "XDG_SESSION_TYPE=x11"},
         {{"shell", "plasmawayland"}, {"session", "x11"}, {"wayland", "1"}}},
        {{"XDG_SESSION_TYPE=Wayland"}, {{"session", "wayland"}, {"wayland", "1"}, {"shell", ""}}},
        {{"XDG_SESSION_TYPE=x11", "DESKTOP_SESSION=ubuntu"}, {{"wayland", "0"}}},
        {{"XDG_CURRENT_DESKTOP=ubuntu:GNOME"}, {{"desktop", "ubuntu:gnome"}, {"gnome", "1"}, {"kde", "0"}}},
        {{"XDG_CURRENT_DESKTOP=KDE Plasma"}, {{"kde", "1"}}},
        {{"XDG_CURRENT_DESKTOP=X-Cinnamon"}, {{"cinnamon", "1"}, {"mate", "0"}}},
        {{"XDG_CURRENT_DESKTOP=MATE"}, {{"mate", "1"}, {"cinnamon", "0"}}},
        {{"XDG_CURRENT_DESKTOP=FLY"}, {{"fly", "1"}}},
        {{"DESKTOP_SESSION=mate\n"}, {{"shell", "mate"}}},
        {{"DESKTOP_SESSION=\nmate\n\n", "XDG_SESSION_TYPE=x11\n"}, {{"shell", "mate"}, {"session", "x11"}}},
        {{"DESKTOP_SESSION= "}, {{"shell", " "}, {"hasShell", "1"}}},
        {{"DESKTOP_SESSION=mate \t\r"}, {{"shell", "mate \t\r"}}},
        {{"DESKTOP_SESSION=\n\n"}, {{"shell", "\n\n"}}}, // only line feeds: left as it is
        {{"DESKTOP_SESSION="}, {{"shell", ""}, {"hasShell", "0"}}},
        // the session-type check that never builds the detector (and lower-cases
        // ASCII only) answers as the detector does
        {{"DESKTOP_SESSION=DEFAULT", "XDG_CURRENT_DESKTOP=Sway-WAYLAND"}, {{"wayland", "1"}}},
        {{"DESKTOP_SESSION=gnome-WAYLAND-Default", "XDG_CURRENT_DESKTOP=GNOME"}, {{"wayland", "0"}}},
        {{"DESKTOP_SESSION=gnome-wayland-default", "XDG_CURRENT_DESKTOP="}, {{"wayland", "1"}}},
        {{"DESKTOP_SESSION=default", "XDG_CURRENT_DESKTOP=\n"}, {{"wayland", "0"}}},
        {{"XDG_SESSION_TYPE=\xc4\xb0WAYLAND\xe2"}, {{"wayland", "1"}}},
        {{"XDG_SESSION_TYPE=WAY\xe2LAND"}, {{"wayland", "0"}}},
        {{"DESKTOP_SESSION=\xe2\x84\xaa", "XDG_SESSION_TYPE=tty"}, {{"wayland", "0"}}},
        // full Unicode lower-casing
        {{"DESKTOP_SESSION=\xc3\x84RGER", "XDG_CURRENT_DESKTOP=\xce\x9f\xce\x94\xce\x9f\xce\xa3"},
         {{"shell", "\xc3\xa4rger"}, {"desktop", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"}}},
    };
    // one process per row, all at once; no hostnamectl is found, which is quick
    std::vector<std::unique_ptr<testsupport::SpawnedProgram>> probes;
    for (const Row &row : rows)
        probes.push_back(startProbe(row.env, "/nonexistent"));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        std::string context;
        for (const auto &e : row.env)
            context += "[" + e + "] ";
        const Report report = reportOf(*probes[i]);
        for (const auto &[name, value] : row.expected)
            EXPECT_EQ(report.count(name) ? report.at(name) : "<missing>", value) << context << name;
        EXPECT_EQ(report.count("same") ? report.at("same") : "", "1");
        EXPECT_EQ(report.count("waylandSession") ? report.at("waylandSession") : "<missing>",
                  report.count("wayland") ? report.at("wayland") : "")
            << context;
    }
}

TEST(DesktopShell, OperatingSystemName)
{
    testsupport::TempDir dir;
    const std::string bin = dir.file("bin");
    mkdir(bin.c_str(), 0755);
    const std::string calls = dir.file("calls");
    struct Row {
        std::string script; // body of the stand-in hostnamectl; "" for none at all
        std::string os;
        std::string centos;
    };
    const Row rows[] = {
        {"echo x >> '" + calls + "'\n"
         "printf '   Static hostname: room\\n  Operating System: CentOS Linux 7 (Core)\\n       Kernel: Linux 3.10\\n'\n",
         "CentOS Linux 7 (Core)", "1"},
        {"printf 'Operating System: Ubuntu 22.04.4 LTS\\nOperating System: CentOS\\n'\n", "Ubuntu 22.04.4 LTS", "0"},
        {"printf 'Operating System:  two blanks \\r\\n'\n", " two blanks \r", "0"},
        {"printf 'operating system: lower\\nOperating System:missing blank\\n'\n", "", "0"},
        {"printf 'Operating System: on stderr\\n' >&2\n", "", "0"},
        {"printf 'Operating System: no line feed'\n", "no line feed", "0"},
        {"exit 1\n", "", "0"},
        {"", "", "0"},
    };
    for (const Row &row : rows) {
        const std::string fake = bin + "/hostnamectl";
        unlink(fake.c_str());
        if (!row.script.empty())
            writeScript(fake, row.script);
        const Report report = detect({}, bin);
        EXPECT_EQ(report.at("os"), row.os) << row.script;
        EXPECT_EQ(report.at("centos"), row.centos) << row.script;
    }
    // The first row's instance was asked twice and ran the command once.
    EXPECT_EQ(testsupport::readFile(calls), "x\n");
}

// With the PRODUCT module on, construction writes one line with the four fields.
TEST(DesktopShell, LogLine)
{
    const auto quiet = testsupport::spawnCapture(
        testsupport::besideTestProgram("probe/desktop-probe"), {"detect"},
        testsupport::environmentWith({"DESKTOP_SESSION", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "PATH"},
                                     {"DESKTOP_SESSION=default", "XDG_CURRENT_DESKTOP=GNOME", "PATH=/nonexistent"}));
    EXPECT_EQ(quiet.out.find(" | "), std::string::npos) << quiet.out;
    const auto logged = testsupport::spawnCapture(
        testsupport::besideTestProgram("probe/desktop-probe"), {"detect", "log"},
        testsupport::environmentWith({"DESKTOP_SESSION", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "PATH"},
                                     {"DESKTOP_SESSION=default", "XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_TYPE=x11",
                                      "PATH=/nonexistent"}));
    const std::string head = "ZR_DetectDesktopShell.cpp:"; // 25 characters: no padding
    ASSERT_EQ(logged.out.substr(0, head.size()), head) << logged.out;
    const std::string tail =
        "  PRODUCT | desktop shell: gnome, session type: x11, current desktop: gnome, name: \nshell=gnome|\n";
    const auto at = logged.out.find(tail);
    ASSERT_NE(at, std::string::npos) << logged.out;
    EXPECT_EQ(at, head.size() + 4); // the line number in four columns
}

TEST(DesktopShell, TrimRemovesLineFeedsOnly)
{
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"\n", "\n"},
        {"\n\n\n", "\n\n\n"},
        {"a", "a"},
        {"\na\n", "a"},
        {"\n\na b\n\n", "a b"},
        {" a ", " a "},
        {"\ta\r\n", "\ta\r"},
        {"a\nb", "a\nb"},
    };
    for (const auto &[in, out] : rows)
        EXPECT_EQ(ZR_DetectDesktopShell::trim(in), out) << "[" << in << "]";
}

TEST(DesktopShell, LowerCaseUtf8)
{
    const std::pair<std::string, std::string> rows[] = {
        {"GNOME", "gnome"},
        {"ubuntu:GNOME", "ubuntu:gnome"},
        {"", ""},
        {"\xc3\x84\xc3\x96\xc3\x9c", "\xc3\xa4\xc3\xb6\xc3\xbc"},     // ÄÖÜ
        {"\xd0\x90\xd1\x81\xd1\x82\xd1\x80\xd0\xb0", "\xd0\xb0\xd1\x81\xd1\x82\xd1\x80\xd0\xb0"}, // Астра
        {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"}, // final sigma
        {"I\xcc\x87", "i\xcc\x87"},
    };
    for (const auto &[in, out] : rows)
        EXPECT_EQ(ZR_DetectDesktopShell::toLowerUtf8(in), out) << in;
}
