// WebManagerAddress: the address of the room's web control page as the web
// manager opens it, and its form for the log. The address is the setting
// webMgrUrl, with "#pin=" and the PIN appended when the page opens as
// administrator, read the way a person types it ("localhost:8080/x" and
// "127.0.0.1:8080/x" both mean http). In the log the PIN never appears: the
// text after "pin=" in the fragment is replaced by "***", and in free text
// (the page's console messages) every "pin=" value and the PIN itself.
#pragma once

#include <string>

#include <QString>
#include <QUrl>

class WebManagerAddress {
public:
    static QUrl form(const std::string &webMgrUrl, bool openAsAdmin, const std::string &pin);

    // The address as QUrl::toString gives it, with the PIN masked.
    static QString forLog(const QUrl &url);
    // The same for a text that may hold an address with a "#...pin=" fragment.
    static QString maskPin(const QString &text);
    // Free text that may hold the PIN anywhere (a script's message with the
    // page's address in it, or the PIN alone): every value after "pin=" up to
    // the end of its word, and every occurrence of the PIN (as it is and
    // percent-encoded, in any letter case) become "***".
    static QString maskPinInText(const QString &text, const QString &pin);
};
