// The graphics probe on Xvfb (Mesa), as the manager's start-up runs it: the
// OpenGL version Mesa is told to report decides between desktop OpenGL and
// OpenGL ES; a screen of depth 16 and an X error handler that ends the
// process do not end the probe; getOpenGLInfo reads the context.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "manager/ManagerProcess.h"
#include "rig/TestSupport.h"

using managertest::ManagerProcess;
using managertest::managerProgram;

namespace {

class GraphicsProbeRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideRig());
        int rc = -1;
        const std::string out = testsupport::runShell(
            testsupport::sourceDir() + "/tests/manager/programs/xvfb-two-depths 2>&1", &rc);
        std::istringstream in(out);
        long pid = 0;
        ASSERT_TRUE(rc == 0 && (in >> display >> pid)) << out;
        serverPid = static_cast<pid_t>(pid);
    }
    void TearDown() override
    {
        if (serverPid > 0) {
            ::kill(serverPid, SIGTERM);
            testsupport::waitUntil([&] { return ::kill(serverPid, 0) != 0; });
        }
    }

    std::string probe(const std::vector<std::string> &env, const std::vector<std::string> &args = {})
    {
        std::vector<std::string> argv = {managerProgram("graphics-probe")};
        argv.insert(argv.end(), args.begin(), args.end());
        ManagerProcess run(argv, env, {"QT_CLIENT_OPENGL_SAMPLES"});
        const auto status = run.waitForExit();
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << run.output();
        return run.output();
    }

    std::string display;
    pid_t serverPid = -1;
};

bool hasLine(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

TEST_F(GraphicsProbeRig, MesaVersionDecides)
{
    struct {
        const char *override;
        bool es;
    } cases[] = {{"2.1", true}, {"3.0", false}, {"", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.override);
        std::vector<std::string> env = {"DISPLAY=" + display + ".0", "QT_QPA_PLATFORM=xcb"};
        if (*c.override)
            env.push_back(std::string("MESA_GL_VERSION_OVERRIDE=") + c.override);
        const std::string out = probe(env, {"--fatal-x-errors", "--info"});
        EXPECT_TRUE(hasLine(out, c.es ? "es 1" : "es 0")) << out;
        // Renderable type 2 is OpenGL ES, 0 the toolkit's default.
        EXPECT_TRUE(hasLine(out, std::string("samples -1 renderable ") + (c.es ? "2" : "0") +
                                     " depth 0 stencil 0 rgba 8 8 8 8"))
            << out;
        if (!c.es) {
            ASSERT_NE(out.find("info major "), std::string::npos) << out;
            std::istringstream in(out.substr(out.find("info major ")));
            std::string word;
            int major = 0, minor = 0, supported = 0, api = -1;
            in >> word >> word >> major >> word >> minor >> word >> supported >> word >> api;
            EXPECT_GE(major, 3) << out;
            EXPECT_EQ(supported, 1) << out;
            EXPECT_EQ(api, 0) << out;
        }
    }
}

TEST_F(GraphicsProbeRig, SamplesFromTheEnvironment)
{
    const std::string out = probe({"DISPLAY=" + display + ".0", "QT_CLIENT_OPENGL_SAMPLES=4"});
    EXPECT_NE(out.find("samples 4 "), std::string::npos) << out;
}

TEST_F(GraphicsProbeRig, DepthSixteenScreenDoesNotEndTheProcess)
{
    // On ":N.1" the root has depth 16 while the first listed visual is of
    // another depth; whatever the answer, the probe returns.
    const std::string out = probe({"DISPLAY=" + display + ".1"}, {"--fatal-x-errors"});
    EXPECT_EQ(out.find("x error"), std::string::npos) << out;
    EXPECT_TRUE(hasLine(out, "es 0") || hasLine(out, "es 1")) << out;
}

TEST_F(GraphicsProbeRig, NoDisplayMeansOpenGLES)
{
    const std::string out = probe({"DISPLAY=:99999"});
    EXPECT_TRUE(hasLine(out, "es 1")) << out;
}

TEST_F(GraphicsProbeRig, MinimalPlatformGivesAnEmptyRecord)
{
    const std::string out = probe({"DISPLAY=" + display + ".0", "QT_QPA_PLATFORM=minimal"}, {"--info"});
    EXPECT_TRUE(hasLine(out, "info major 0 minor 0 supported 0 api 0 version [] vendor []")) << out;
}
