// The web manager's page and window on Xvfb with local web servers: loading,
// certificate errors (HTTPS with a self-signed certificate made by openssl),
// uploads and downloads through the shared file dialog, new windows, closing.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileDialog>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include "PageDriver.h"
#include "PageServer.h"
#include "WebRig.h"
#include "manager/web/ZRQWebViewLin.h"
#include "manager/web/ZRQWebViewPage.h"

using namespace webtest;

namespace {

class WebViewPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig = &WebRig::start();
        window = std::make_unique<ZRQWebViewLin>(true);
        page = std::make_unique<ZRQWebViewPage>();
        window->setPage(page.get());
        window->setGeometry(0, 0, 800, 600);
        window->show();
    }
    void TearDown() override
    {
        // The window is destroyed before the page it was handed with setPage, so the page it
        // refers to is still alive while the window goes away.
        window.reset();
        page.reset();
    }

    // Shared across tests; it brackets the application log with logMark and logSince and reports X
    // server state for a widget.
    WebRig *rig = nullptr;
    std::unique_ptr<ZRQWebViewLin> window;
    // The fixture keeps ownership of the page; the window gets only the raw pointer.
    std::unique_ptr<ZRQWebViewPage> page;
};

// The names of this process's threads.
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    // Each entry under /proc/self/task is one thread; its comm file holds that thread's name, and
    // a thread whose name cannot be read is skipped.
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name))
            names.push_back(name);
    }
    return names;
}

TEST_F(WebViewPage, ShowsTheServedPage)
{
    PageServer server;
    server.putPage("index.html", "Room control");
    // The second argument of putPage becomes the page title, which is why the title is compared
    // with "Room control".
    ASSERT_TRUE(loadAndWait(page.get(), QString::fromStdString(server.url())));
    EXPECT_EQ(page->title().toStdString(), "Room control");
    EXPECT_EQ(window->page(), page.get());
    // The page's window is frameless, stays on top and shows no context menu.
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->contextMenuPolicy(), Qt::NoContextMenu);
    // The tests' environment: the browser draws the shown page without its
    // in-process GPU thread ("Chrome_InProcGpuThread", cut to 15 characters),
    // which crashed test programs on a busy machine.
    const auto names = threadNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Chrome_InProcGp"), 0);
}

TEST_F(WebViewPage, PageLogsItsLifeAndUsesTheDefaultProfile)
{
    // Only log lines written after this mark are searched, so earlier tests' output cannot satisfy
    // the checks.
    const auto mark = rig->logMark();
    auto other = std::make_unique<ZRQWebViewPage>();
    // A page not attached to any window still uses the default profile and owns a non-native,
    // stay-on-top file dialog.
    EXPECT_EQ(other->profile(), QWebEngineProfile::defaultProfile());
    EXPECT_TRUE(other->fileDialog()->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(other->fileDialog()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The page is destroyed before the log is read so that the destructor's line is already in it.
    other.reset();
    const std::string log = rig->logSince(mark);
    EXPECT_NE(log.find("ZRQWebViewPage::ZRQWebViewPage: ZRQWebViewPage construction"), std::string::npos) << log;
    EXPECT_NE(log.find("ZRQWebViewPage::~ZRQWebViewPage: ZRQWebViewPage destruction"), std::string::npos) << log;
}

TEST_F(WebViewPage, CertificateErrorOfTheWebManagersHostIsIgnored)
{
    PageServer server(PageServer::Scheme::Https);
    server.putPage("index.html", "Secure room");
    // Only "localhost" is trusted, and the URL below names that host, so its certificate error is
    // tolerated.
    page->setTrustedHost("localhost");
    const auto mark = rig->logMark();
    // The pin in the fragment checks that the logged URL replaces its value with "***" and never
    // shows the value itself.
    ASSERT_TRUE(loadAndWait(page.get(), QString::fromStdString(server.url("", "localhost") + "#pin=s3cr3tpn")));
    EXPECT_EQ(page->title().toStdString(), "Secure room");
    const std::string log = rig->logSince(mark);
    EXPECT_NE(log.find("WARNING"), std::string::npos);
    EXPECT_NE(log.find("A certificate error has occurred: error description = \""), std::string::npos) << log;
    EXPECT_NE(log.find("\" url=" + server.url("", "localhost") + "#pin=***, we can ignore this error"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("s3cr3tpn"), std::string::npos) << log;
}

TEST_F(WebViewPage, CertificateErrorOfAnotherHostIsRefused)
{
    PageServer server(PageServer::Scheme::Https);
    server.putPage("index.html", "Foreign room");
    page->setTrustedHost("localhost");
    const auto mark = rig->logMark();
    EXPECT_FALSE(loadAndWait(page.get(), QString::fromStdString(server.url() + "#pin=s3cr3tpn")));
    EXPECT_NE(page->title().toStdString(), "Foreign room");
    const std::string log = rig->logSince(mark);
    EXPECT_NE(log.find("\" url=" + server.url() + "#pin=***, we can`t ignore this error"), std::string::npos) << log;
    EXPECT_NE(log.find("Refused the certificate of the host \"127.0.0.1\""), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr3tpn"), std::string::npos) << log;
    // No request reached "/", so the refusal happened during the TLS handshake, before any HTTP
    // request.
    EXPECT_EQ(server.requests("/"), 0);
}

TEST_F(WebViewPage, CertificateErrorIsRefusedWithoutATrustedHost)
{
    PageServer server(PageServer::Scheme::Https);
    server.putPage("index.html", "Secure room");
    const auto mark = rig->logMark();
    // No trusted host was set here, so even localhost's certificate is refused.
    EXPECT_FALSE(loadAndWait(page.get(), QString::fromStdString(server.url("", "localhost"))));
    EXPECT_NE(rig->logSince(mark).find("we can`t ignore this error"), std::string::npos);
}

TEST_F(WebViewPage, UploadsTheChosenFileWithAFilterOfFilePatterns)
{
    PageServer server;
    server.putPage("index.html", "Upload",
                   "<input type='file' id='one' accept='image/png,.pdf' style='width:300px;height:40px'>"
                   "<input type='file' id='many' multiple style='width:300px;height:40px'>");
    ASSERT_TRUE(loadAndWait(page.get(), QString::fromStdString(server.url())));

    testsupport::TempDir files;
    testsupport::writeFile(files.file("plan.png"), "png");
    testsupport::writeFile(files.file("notes.pdf"), "pdf");

    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QStringList filters;
    // The callback inspects the shown dialog, and the path is the answer given to it; an empty
    // path answers as a cancel.
    answerNextFileDialog(
        [&](QFileDialog *d) {
            mode = d->fileMode();
            filters = d->nameFilters();
            EXPECT_EQ(d->viewMode(), QFileDialog::Detail);
            EXPECT_EQ(d, page->fileDialog());
        },
        QString::fromStdString(files.file("plan.png")));
    clickElement(window.get(), "#one");
    ASSERT_TRUE(waitForScript(page.get(), "document.getElementById('one').files.length == 1"));
    EXPECT_EQ(runScript(page.get(), "document.getElementById('one').files[0].name").toString().toStdString(),
              "plan.png");
    // A single-file input makes the dialog ExistingFile, and accept='image/png,.pdf' turns the
    // MIME type and the extension into one filter, "(*.png *.pdf)".
    EXPECT_EQ(mode, QFileDialog::ExistingFile);
    EXPECT_EQ(filters, QStringList{"All supported formats (*.png *.pdf)"});

    // Several files; a cancelled dialog uploads nothing.
    answerNextFileDialog([&](QFileDialog *d) { mode = d->fileMode(); }, QString());
    clickElement(window.get(), "#many");
    // The multiple attribute switches the dialog to ExistingFiles; polling on mode also shows the
    // callback has run.
    ASSERT_TRUE(waitFor([&] { return mode == QFileDialog::ExistingFiles; }));
    // Waiting for the dialog to close ensures the cancel has been processed before the file count
    // is read.
    ASSERT_TRUE(waitFor([&] { return !page->fileDialog()->isVisible(); }));
    EXPECT_EQ(runScript(page.get(), "document.getElementById('many').files.length").toInt(), 0);
}

TEST_F(WebViewPage, DownloadGoesIntoTheChosenFolderUnderItsOwnName)
{
    PageServer server;
    server.put("download/report.txt", "minutes of the meeting\n");
    server.put("download/other.txt", "not wanted\n");
    server.putPage("index.html", "Download",
                   "<a id='report' href='/download/report.txt' style='font-size:40px'>report</a><br>"
                   "<a id='other' href='/download/other.txt' style='font-size:40px'>other</a><br>"
                   "<input type='file' id='one' accept='text/csv' style='width:300px;height:40px'>");
    ASSERT_TRUE(loadAndWait(page.get(), QString::fromStdString(server.url())));

    testsupport::TempDir folder;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool dirsOnly = false;
    // For a download the dialog is a folder chooser (Directory mode with ShowDirsOnly), and the
    // file keeps its server name inside the chosen folder.
    answerNextFileDialog(
        [&](QFileDialog *d) {
            mode = d->fileMode();
            dirsOnly = d->testOption(QFileDialog::ShowDirsOnly);
        },
        QString::fromStdString(folder.path()));
    clickElement(window.get(), "#report");
    // The wait compares the whole content rather than testing existence, so a partly written file
    // does not pass.
    ASSERT_TRUE(waitFor([&] { return testsupport::readFile(folder.file("report.txt")) == "minutes of the meeting\n"; }));
    EXPECT_EQ(mode, QFileDialog::Directory);
    EXPECT_TRUE(dirsOnly);

    // Cancelled: the download is cancelled and nothing is written.
    QWebEngineDownloadItem *cancelled = nullptr;
    // The page uses the default profile, so this catches the item of the next download; the lambda
    // holds a reference to a local, so it is disconnected before the test ends.
    auto connection = QObject::connect(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested,
                                       [&](QWebEngineDownloadItem *item) { cancelled = item; });
    // No inspection and an empty answer: the dialog is cancelled.
    answerNextFileDialog({}, QString());
    clickElement(window.get(), "#other");
    // The item pointer is checked before its state, because the signal may not have arrived yet.
    ASSERT_TRUE(waitFor([&] { return cancelled && cancelled->state() == QWebEngineDownloadItem::DownloadCancelled; }));
    QObject::disconnect(connection);
    EXPECT_FALSE(std::filesystem::exists(folder.file("other.txt")));

    // The same dialog for the next upload: the new filter, and files to choose
    // from again (setting the file mode clears ShowDirsOnly).
    QStringList filters;
    // This is the same dialog object as before; the upload must reset its mode, options and
    // filters left over from the folder choice.
    answerNextFileDialog(
        [&](QFileDialog *d) {
            filters = d->nameFilters();
            dirsOnly = d->testOption(QFileDialog::ShowDirsOnly);
            mode = d->fileMode();
        },
        QString());
    clickElement(window.get(), "#one");
    // Non-empty filters show that the callback ran.
    ASSERT_TRUE(waitFor([&] { return !filters.isEmpty(); }));
    EXPECT_EQ(filters, QStringList{"All supported formats (*.csv)"});
    EXPECT_FALSE(dirsOnly);
    EXPECT_EQ(mode, QFileDialog::ExistingFile);
}

TEST_F(WebViewPage, NewWindowsOfThePageAreNeverShown)
{
    PageServer server;
    server.putPage("popup.html", "Popup");
    server.putPage("index.html", "Opener",
                   "<a id='tab' href='/popup.html' target='_blank' style='font-size:40px'>tab</a>");
    ASSERT_TRUE(loadAndWait(page.get(), QString::fromStdString(server.url())));
    clickElement(window.get(), "#tab");
    // The request count proves the new window was really opened and loaded, so no visible window
    // below is not simply because nothing opened.
    ASSERT_TRUE(waitFor([&] { return server.requests("/popup.html") == 1; }));
    // The trailing "1" makes the script's result a plain number instead of the opened window
    // object.
    runScript(page.get(), "window.open('/popup.html?again', 'second'); 1");
    ASSERT_TRUE(waitFor([&] { return server.requests("/popup.html?again") == 1; }));

    int shown = 0;
    // Exactly one visible top-level widget means only the fixture's window; the popups and the
    // hidden file dialog are not shown.
    for (QWidget *w : QApplication::topLevelWidgets())
        shown += w->isVisible();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(window->isVisible());
    // The title is unchanged, so neither popup navigated this page.
    EXPECT_EQ(page->title().toStdString(), "Opener");
}

TEST_F(WebViewPage, CloseRequestClosesOnlyWhenAllowed)
{
    ASSERT_TRUE(window->isVisible());
    // A window built with true accepts the close and hides.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());

    ZRQWebViewLin kept(false);
    kept.setGeometry(0, 0, 400, 300);
    kept.show();
    // Waiting until the X server reports the window viewable means the close request below acts on
    // a mapped window.
    ASSERT_TRUE(waitFor([&] { return rig->xWindow(&kept).viewable; }));
    // A window built with false refuses the close, stays visible and is minimized instead.
    EXPECT_FALSE(kept.close());
    EXPECT_TRUE(kept.isVisible());
    EXPECT_EQ(kept.windowState(), Qt::WindowMinimized);
}

} // namespace
