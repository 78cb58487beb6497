// When the embedded browser refuses to start: as root with its sandbox on,
// whichever of Qt WebEngine's three ways switches it off.
#include <gtest/gtest.h>

#include "manager/web/BrowserSandbox.h"

namespace {

struct SandboxCase {
    bool root;
    std::vector<std::string> arguments;
    bool disableSandboxSet;
    const char *chromiumFlags;
    bool refused;
};

TEST(BrowserSandbox, OnlyRootWithTheSandboxOnIsRefused)
{
    const std::string manager = "/usr/local/lib/kestrova-room/kestrova-room-manager";
    const SandboxCase cases[] = {
        {false, {manager}, false, nullptr, false},
        {true, {manager}, false, nullptr, true},
        {true, {manager, "--pin", "1"}, false, "", true},
        // The variable counts when it is set at all, as Qt WebEngine reads it.
        {true, {manager}, true, nullptr, false},
        {true, {manager, "--webEngineArgs", "--no-sandbox"}, false, nullptr, false},
        {true, {manager, "--no-sandbox"}, false, nullptr, false},
        {true, {manager, "--webEngineArgs", "--no-sandboxes"}, false, nullptr, true},
        {true, {manager}, false, "--disable-gpu  --no-sandbox", false},
        {true, {manager}, false, "--disable-gpu --no-sandbox=0x", true},
        {true, {manager}, false, "--disable-gpu", true},
    };
    for (const SandboxCase &c : cases) {
        const std::optional<std::string> refusal =
            BrowserStartRefusal(c.root, c.arguments, c.disableSandboxSet, c.chromiumFlags);
        EXPECT_EQ(refusal.has_value(), c.refused)
            << c.root << " " << c.arguments.back() << " " << c.disableSandboxSet << " "
            << (c.chromiumFlags ? c.chromiumFlags : "(unset)");
        if (refusal) {
            // Says what the browser says and what to do.
            EXPECT_NE(refusal->find("Running as root without --no-sandbox is not supported"), std::string::npos);
            EXPECT_NE(refusal->find("QTWEBENGINE_DISABLE_SANDBOX=1"), std::string::npos);
            EXPECT_NE(refusal->find("--webengine-args=--no-sandbox"), std::string::npos);
        }
    }
}

} // namespace
