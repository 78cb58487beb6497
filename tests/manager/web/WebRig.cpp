#include "WebRig.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "foundation/log/Logger.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsFile.h"
#include "settings/WebManagerSettings.h"

namespace webtest {

namespace {

WebRig *theRig = nullptr;

class RigTeardown : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (theRig)
            theRig->stop();
    }
};

int appArgc = 1;
char appName[] = "web_manager_test";
char *appArgv[] = {appName, nullptr};

} // namespace

WebRig &WebRig::start(const RigOptions &options)
{
    if (!theRig) {
        theRig = new WebRig(options, {});
        ::testing::AddGlobalTestEnvironment(new RigTeardown);
    }
    return *theRig;
}

WebRig &WebRig::startOn(const std::string &display)
{
    if (!theRig)
        theRig = new WebRig({}, display);
    return *theRig;
}

WebRig &WebRig::get()
{
    if (!theRig)
        throw std::logic_error("the web rig was not started");
    return *theRig;
}

WebRig::WebRig(const RigOptions &options, const std::string &display)
{
    if (!testsupport::insideRig())
        throw std::runtime_error("the web manager tests run inside the test rig");
    for (const auto &entry : options.env) {
        const auto eq = entry.find('=');
        setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    const bool ownX = display.empty();
    if (ownX)
        m_x = std::make_unique<testsupport::XServer>(options.xorgDummy
                                                         ? testsupport::XServer::xorgDummy()
                                                         : testsupport::XServer::xvfb(options.xvfbSize));
    setenv("DISPLAY", ownX ? m_x->display().c_str() : display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Tests only: the rig runs as root, where Chromium's sandbox cannot work.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    setenv("XDG_DATA_HOME", m_dir.file("data").c_str(), ownX);
    setenv("XDG_CACHE_HOME", m_dir.file("cache").c_str(), ownX);
    setenv("XDG_RUNTIME_DIR", m_dir.path().c_str(), ownX);

    {
        std::lock_guard<std::mutex> guard(utils::Logger::instance().lock());
        utils::Logger::instance().open(m_dir.path(), std::ios::out);
    }

    // The settings manager makes only the last level of the manager's log
    // folder; the rig's home starts empty.
    std::filesystem::create_directories(GetRoomManagerLogDirectory());
    writeSettings([](settings::SettingsPair &) {});

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    m_app = std::make_unique<QApplication>(appArgc, appArgv);
}

void WebRig::stop()
{
    if (!m_app)
        return;
    // The application ends as the room manager's does: through its event
    // loop (aboutToQuit, where Qt's virtual keyboard tears its panel down),
    // then the application itself.
    QTimer::singleShot(0, m_app.get(), &QCoreApplication::quit);
    m_app->exec();
    m_app.reset();
}

std::size_t WebRig::logMark() const
{
    return testsupport::readFile(utils::Logger::instance().path().string()).size();
}

std::string WebRig::logSince(std::size_t mark) const
{
    const std::string text = testsupport::readFile(utils::Logger::instance().path().string());
    return mark < text.size() ? text.substr(mark) : std::string();
}

bool WebRig::waitForLog(const std::string &text, std::size_t mark, std::chrono::milliseconds limit) const
{
    return waitFor([&] { return logSince(mark).find(text) != std::string::npos; }, limit);
}

void WebRig::writeSettings(const std::function<void(settings::SettingsPair &)> &change)
{
    settings::SettingsPair pair;
    pair.web = settings::MakeDefaultWebManagerSettings();
    change(pair);
    testsupport::writeFile(GetSettingsFilePath().string(), SettingsToText(pair.room, pair.web));
}

settings::SettingsPair WebRig::readSettings()
{
    settings::SettingsPair pair;
    DeserializeSettings(GetSettingsFilePath(), pair.room, pair.web);
    return pair;
}

WebRig::XWindow WebRig::xWindow(const QWidget *window) const
{
    const std::string out = m_x->run("xwininfo -id " + std::to_string(window->winId()));
    XWindow result;
    int x = 0, y = 0, w = 0, h = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto value = [&line](const char *key, int &into) {
            const auto at = line.find(key);
            if (at != std::string::npos)
                into = std::stoi(line.substr(at + std::char_traits<char>::length(key)));
        };
        value("Absolute upper-left X:", x);
        value("Absolute upper-left Y:", y);
        value("Width:", w);
        value("Height:", h);
        if (line.find("Map State: IsViewable") != std::string::npos)
            result.viewable = true;
    }
    result.rect = QRect(x, y, w, h);
    return result;
}

bool waitFor(const std::function<bool()> &cond, std::chrono::milliseconds limit)
{
    return QTest::qWaitFor(cond, static_cast<int>(limit.count()));
}

std::vector<std::string> journalLines(const std::string &path)
{
    return testsupport::textLines(testsupport::readFile(path));
}

} // namespace webtest
