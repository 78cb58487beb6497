// The monitor-id rule per session kind. The session kind is fixed once per
// process, so every row runs in a process of its own (tests/monitors/probe).
#include <gtest/gtest.h>

#include <memory>

#include "rig/SpawnCapture.h"

namespace {

std::unique_ptr<testsupport::SpawnedProgram> startProbe(const std::vector<std::string> &session,
                                                        const std::vector<std::string> &ids)
{
    std::vector<std::string> args{"ids"};
    args.insert(args.end(), ids.begin(), ids.end());
    // The rule needs no operating-system name: no hostnamectl is found.
    std::vector<std::string> add = session;
    add.push_back("PATH=/nonexistent");
    const auto env = testsupport::environmentWith(
        {"DESKTOP_SESSION", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "PATH"}, add);
    return std::make_unique<testsupport::SpawnedProgram>(testsupport::besideTestProgram("probe/desktop-probe"),
                                                         args, env);
}

} // namespace

TEST(MonitorId, SessionKindTable)
{
    struct Row {
        std::vector<std::string> session;
        std::vector<std::string> ids;
        std::string valid; // one digit per id
    };
    const std::vector<std::string> x11Ids{"xid66", "xid", "xid-anything", "", "xi", "XID66", "hdmi-a-1", " xid66"};
    const std::vector<std::string> waylandIds{"", "hdmi-a-1", "dp-2", "xid66", "42", "HDMI-A-1", "Dp-2", "hdmi-\xc3\x89"};
    const Row rows[] = {
        {{"XDG_SESSION_TYPE=x11"}, x11Ids, "11100000"},
        {{}, x11Ids, "11100000"}, // no session named: the X11 rule
        {{"XDG_SESSION_TYPE=tty", "DESKTOP_SESSION=gnome"}, x11Ids, "11100000"},
        {{"XDG_SESSION_TYPE=wayland"}, x11Ids, "11111011"},
        // the classic locale lower-cases ASCII letters only
        {{"XDG_SESSION_TYPE=wayland"}, waylandIds, "11111001"},
        {{"XDG_SESSION_TYPE=Wayland"}, waylandIds, "11111001"},
        {{"DESKTOP_SESSION=plasmawayland", "XDG_SESSION_TYPE=x11"}, waylandIds, "11111001"},
        {{"XDG_SESSION_TYPE=x11"}, waylandIds, "00010000"},
    };
    std::vector<std::unique_ptr<testsupport::SpawnedProgram>> probes;
    for (const Row &row : rows)
        probes.push_back(startProbe(row.session, row.ids));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        std::string context;
        for (const auto &s : rows[i].session)
            context += s + " ";
        const auto result = probes[i]->finish();
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, rows[i].valid + "\n") << context;
    }
}
