#include "manager/web/ZRQWebViewPage.h"

#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QMimeType>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>

#include "foundation/log/Logger.h"
#include "manager/web/WebManagerAddress.h"

ZRQWebViewPage::ZRQWebViewPage()
    : QWebEnginePage(QWebEngineProfile::defaultProfile(), nullptr),
      m_fileDialog(std::make_shared<QFileDialog>(nullptr, QString(), QString(), QString()))
{
    LOG_DEBUG("ZRQWebViewPage construction");
    m_fileDialog->setWindowFlags(m_fileDialog->windowFlags() | Qt::WindowStaysOnTopHint);
    connect(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested, this,
            &ZRQWebViewPage::onDownloadRequested, Qt::DirectConnection);
    m_fileDialog->setOption(QFileDialog::DontUseNativeDialog, true);
}

ZRQWebViewPage::~ZRQWebViewPage()
{
    LOG_DEBUG("ZRQWebViewPage destruction");
    m_fileDialog.reset();
}

bool ZRQWebViewPage::certificateError(const QWebEngineCertificateError &error)
{
    const QString host = error.url().host();
    const bool ownHost = !m_trustedHost.isEmpty() && host.compare(m_trustedHost, Qt::CaseInsensitive) == 0;
    const bool ignore = error.isOverridable() && ownHost;

    const QString record = QStringLiteral("A certificate error has occurred: error description = \"") +
                           error.errorDescription() + QStringLiteral("\" url=") +
                           WebManagerAddress::maskPin(error.url().toString()) + QStringLiteral(", we ") +
                           (ignore ? QStringLiteral("can") : QStringLiteral("can`t")) +
                           QStringLiteral(" ignore this error");
    LOG_WARNING(record.toStdString());
    if (error.isOverridable() && !ownHost)
        LOG_WARNING(("Refused the certificate of the host \"" + host + "\": only the web manager's host \"" +
                     m_trustedHost + "\" is trusted despite a certificate error")
                        .toStdString());
    return ignore;
}

void ZRQWebViewPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                              int lineNumber, const QString &sourceID)
{
    // What Qt WebEngine's own handler does (category "js", warnings and
    // errors on unless the logging rules say otherwise), with the PIN masked
    // in the message and in the script's address.
    static const QLoggingCategory category("js", QtWarningMsg);
    const QByteArray source = WebManagerAddress::maskPinInText(sourceID, m_pin).toUtf8();
    const QString text = WebManagerAddress::maskPinInText(message, m_pin);
    const QMessageLogger logger(source.constData(), lineNumber, nullptr, category.categoryName());
    switch (level) {
    case InfoMessageLevel:
        if (category.isInfoEnabled())
            logger.info().noquote() << text;
        break;
    case WarningMessageLevel:
        if (category.isWarningEnabled())
            logger.warning().noquote() << text;
        break;
    case ErrorMessageLevel:
        if (category.isCriticalEnabled())
            logger.critical().noquote() << text;
        break;
    }
}

QString ZRQWebViewPage::nameFilterFor(const QStringList &acceptedMimeTypes)
{
    QMimeDatabase mimes;
    QStringList patterns;
    const auto add = [&patterns](const QStringList &more) {
        for (const QString &p : more)
            if (!patterns.contains(p))
                patterns << p;
    };
    for (const QString &accepted : acceptedMimeTypes) {
        const QString type = accepted.trimmed().toLower();
        if (type.isEmpty())
            continue;
        if (type.startsWith(QLatin1Char('.'))) {
            add({QLatin1Char('*') + type});
        } else if (type.endsWith(QLatin1String("/*"))) {
            const QString group = type.left(type.size() - 1);
            for (const QMimeType &mime : mimes.allMimeTypes())
                if (mime.name().startsWith(group))
                    add(mime.globPatterns());
        } else {
            const QMimeType mime = mimes.mimeTypeForName(type);
            if (mime.isValid())
                add(mime.globPatterns());
        }
    }
    if (patterns.isEmpty())
        patterns << QStringLiteral("*");
    return QStringLiteral("All supported formats (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QStringList ZRQWebViewPage::chooseFiles(FileSelectionMode mode, const QStringList &,
                                        const QStringList &acceptedMimeTypes)
{
    m_fileDialog->setFileMode(mode == FileSelectOpenMultiple ? QFileDialog::ExistingFiles
                                                             : QFileDialog::ExistingFile);
    m_fileDialog->setNameFilter(nameFilterFor(acceptedMimeTypes));
    m_fileDialog->setViewMode(QFileDialog::Detail);
    return runFileDialog();
}

QStringList ZRQWebViewPage::runFileDialog()
{
    m_choosing = true;
    const bool accepted = m_fileDialog->exec() == QDialog::Accepted;
    m_choosing = false;
    return accepted ? m_fileDialog->selectedFiles() : QStringList();
}

void ZRQWebViewPage::onDownloadRequested(QWebEngineDownloadItem *download)
{
    m_fileDialog->setFileMode(QFileDialog::Directory);
    m_fileDialog->setViewMode(QFileDialog::Detail);
    m_fileDialog->setOption(QFileDialog::ShowDirsOnly, true);

    const QStringList chosen = runFileDialog();
    if (chosen.isEmpty()) {
        download->cancel();
        return;
    }
    download->setDownloadDirectory(chosen.first());
    download->accept();
}
