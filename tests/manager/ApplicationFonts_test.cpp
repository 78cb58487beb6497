// The manager's fonts: files of the "fonts" folder beside the executable
// (any letter case of the extension, not in sub-folders, unreadable ones
// skipped), the family "Roboto" with its emoji substitutes, and the files
// collectFontFiles gathers. The probe is copied into a folder of its own so
// that each case has its own "fonts" folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "manager/ManagerProcess.h"
#include "rig/TestSupport.h"

namespace fs = std::filesystem;
using managertest::ManagerProcess;

namespace {

const std::string systemFonts = "/usr/share/fonts/truetype/dejavu/";

struct Outcome {
    std::vector<std::string> fonts;
    std::vector<std::string> collected;
    std::string output;
};

Outcome runProbe(const testsupport::TempDir &dir)
{
    const std::string probe = dir.file("fonts-probe");
    fs::copy_file(managertest::managerProgram("fonts-probe"), probe, fs::copy_options::overwrite_existing);
    ManagerProcess run({probe}, {"QT_QPA_PLATFORM=offscreen"});
    const auto status = run.waitForExit();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << run.output();
    Outcome outcome;
    outcome.output = run.output();
    std::istringstream in(outcome.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("font ", 0) == 0)
            outcome.fonts.push_back(line.substr(5));
        if (line.rfind("collected ", 0) == 0)
            outcome.collected.push_back(line.substr(10));
    }
    std::sort(outcome.fonts.begin(), outcome.fonts.end());
    std::sort(outcome.collected.begin(), outcome.collected.end());
    return outcome;
}

bool hasLine(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

// The toolkit keeps substitution names in lower case.
TEST(ApplicationFonts, RegistersTheFontsFolderOnly)
{
    testsupport::TempDir dir;
    fs::create_directories(dir.file("fonts/sub"));
    fs::copy_file(systemFonts + "DejaVuSans.ttf", dir.file("fonts/a.ttf"));
    fs::copy_file(systemFonts + "DejaVuSerif.ttf", dir.file("fonts/b.TtF"));
    fs::copy_file(systemFonts + "DejaVuSansMono.ttf", dir.file("fonts/sub/c.ttf"));
    fs::copy_file(systemFonts + "DejaVuSansMono.ttf", dir.file("fonts/d.otf"));
    testsupport::writeFile(dir.file("fonts/broken.TTF"), "not a font");

    const Outcome outcome = runProbe(dir);
    EXPECT_EQ(outcome.fonts, (std::vector<std::string>{"DejaVu Sans", "DejaVu Serif"})) << outcome.output;
    EXPECT_TRUE(hasLine(outcome.output, "family Roboto")) << outcome.output;
    EXPECT_TRUE(hasLine(outcome.output, "substitutes segoe ui emoji,apple color emoji,noto color emoji"))
        << outcome.output;
    EXPECT_EQ(outcome.collected,
              (std::vector<std::string>{"a " + std::to_string(fs::file_size(dir.file("fonts/a.ttf"))),
                                        "b " + std::to_string(fs::file_size(dir.file("fonts/b.TtF"))),
                                        "broken 10"}))
        << outcome.output;
}

TEST(ApplicationFonts, WithoutFontsRobotoAndItsSubstitutesStill)
{
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder);
        testsupport::TempDir dir;
        if (folder)
            fs::create_directories(dir.file("fonts"));
        const Outcome outcome = runProbe(dir);
        EXPECT_TRUE(outcome.fonts.empty()) << outcome.output;
        EXPECT_TRUE(hasLine(outcome.output, "registered 0")) << outcome.output;
        EXPECT_TRUE(hasLine(outcome.output, "family Roboto")) << outcome.output;
        EXPECT_TRUE(hasLine(outcome.output, "substitutes segoe ui emoji,apple color emoji,noto color emoji"))
            << outcome.output;
        EXPECT_TRUE(outcome.collected.empty()) << outcome.output;
    }
}
