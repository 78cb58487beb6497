// ZRQWebViewPage: the page the web manager window shows, on Qt WebEngine's
// default profile. It answers what the page asks of the program: whether a
// certificate error may be ignored (only for the web manager's own host, e.g.
// a room on the LAN with a self-signed certificate), which local files to
// upload, and into which folder a download goes. Uploads and downloads share
// one non-native, always-on-top file dialog, which keeps what it was given
// last (folder, options) between uses. The page's console messages go to Qt's
// "js" logging category as Qt WebEngine sends them, but with the PIN masked
// (the page's address carries it, and its script can read it).
//
// Main thread only. Nothing here throws to Qt WebEngine; a dialog closed
// without a choice uploads nothing or cancels the download.
#pragma once

#include <memory>

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <QWebEnginePage>

class QWebEngineDownloadItem;

class ZRQWebViewPage : public QWebEnginePage {
public:
    ZRQWebViewPage();
    ~ZRQWebViewPage() override;

    // The host whose certificate errors may be ignored: the host of the
    // address the web manager was told to show. Empty: none.
    void setTrustedHost(const QString &host) { m_trustedHost = host; }
    const QString &trustedHost() const { return m_trustedHost; }
    // The PIN of the address the page was told to show: masked ("***") in
    // the page's console messages. Empty: only "pin=" values are masked.
    void setPin(const QString &pin) { m_pin = pin; }

    // The upload dialog's name filter for the accepted types of a file input:
    // MIME types ("image/png", "image/*") become their file name patterns,
    // extensions (".pdf") stay as patterns; without any known type, all files.
    static QString nameFilterFor(const QStringList &acceptedMimeTypes);

    // The one dialog of uploads and downloads.
    QFileDialog *fileDialog() const { return m_fileDialog.get(); }
    // Whether the dialog runs now, inside a call of Qt WebEngine into this
    // page: the page must not be destroyed before that call has returned.
    bool isChoosing() const { return m_choosing; }

protected:
    bool certificateError(const QWebEngineCertificateError &error) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;

private:
    void onDownloadRequested(QWebEngineDownloadItem *download);
    // Runs the dialog modally; returns the chosen entries (none when it was
    // closed without a choice).
    QStringList runFileDialog();

    std::shared_ptr<QFileDialog> m_fileDialog;
    QString m_trustedHost;
    QString m_pin;
    bool m_choosing = false;
};
