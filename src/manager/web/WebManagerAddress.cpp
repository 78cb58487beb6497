#include "manager/web/WebManagerAddress.h"

namespace {

const QString pinKey = QStringLiteral("pin=");
const QString pinMask = QStringLiteral("***");

// Where a value after "pin=" in free text ends.
bool endsValue(QChar c)
{
    static const QString delimiters = QStringLiteral("\"'`&#,;()[]{}<>");
    return c.isSpace() || delimiters.contains(c);
}

} // namespace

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
    const int at = text.indexOf(pinKey, fragment + 1, Qt::CaseInsensitive);
    if (at < 0)
        return text;
    const int value = at + pinKey.size();
    if (value == text.size())
        return text;
    return text.left(value) + pinMask;
}

QString WebManagerAddress::maskPinInText(const QString &text, const QString &pin)
{
    QString out = text;
    if (!pin.isEmpty()) {
        out.replace(pin, pinMask, Qt::CaseInsensitive);
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(pin));
        if (encoded != pin)
            out.replace(encoded, pinMask, Qt::CaseInsensitive);
    }
    for (int at = out.indexOf(pinKey, 0, Qt::CaseInsensitive); at >= 0;
         at = out.indexOf(pinKey, at + 1, Qt::CaseInsensitive)) {
        const int value = at + pinKey.size();
        int end = value;
        while (end < out.size() && !endsValue(out.at(end)))
            ++end;
        if (end > value)
            out.replace(value, end - value, pinMask);
    }
    return out;
}
