#include "manager/web/WebManagerAddress.h"

QUrl WebManagerAddress::form(const std::string &webMgrUrl, bool openAsAdmin, const std::string &pin)
{
    std::string text = webMgrUrl;
    if (openAsAdmin)
        text += "#pin=" + pin;
    const QString input = QString::fromUtf8(text.data(), static_cast<int>(text.size()));

    QUrl url = QUrl::fromUserInput(input);
    if (url.isValid() && !url.isEmpty())
        return url;
    // Nothing a person would call an address (an empty setting, a bare
    // fragment): keep the text and give it the scheme; its load fails.
    url = QUrl(input, QUrl::TolerantMode);
    if (url.scheme().isEmpty())
        url.setScheme(QStringLiteral("http"));
    return url;
}

QString WebManagerAddress::forLog(const QUrl &url)
{
    return maskPin(url.toString());
}

QString WebManagerAddress::maskPin(const QString &text)
{
    const int fragment = text.indexOf(QLatin1Char('#'));
    if (fragment < 0)
        return text;
    const QString key = QStringLiteral("pin=");
    const int at = text.indexOf(key, fragment + 1, Qt::CaseInsensitive);
    if (at < 0)
        return text;
    const int value = at + key.size();
    if (value == text.size())
        return text;
    return text.left(value) + QStringLiteral("***");
}
