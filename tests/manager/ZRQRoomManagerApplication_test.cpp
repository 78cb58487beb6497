// The application's texts for the log and the command-line warning box: the
// PIN never shows; and Qt's messages from the project's code carry their file.
#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

#include "manager/ZRQRoomManagerApplication.h"

namespace {

struct MaskCase {
    std::vector<std::string> arguments;
    std::string line;
};

} // namespace

TEST(ZRQRoomManagerApplication, ArgumentsLineMasksThePinInEveryForm)
{
    const std::string p = "/usr/lib/kestrova-room/kestrova-room-manager";
    const std::vector<MaskCase> cases = {
        {{p}, p + " "},
        {{p, "--pin=ab12cd34"}, p + " --pin=*** "},
        {{p, "--pin", "ab12cd34", "--monitor", "xid60"}, p + " --pin *** --monitor xid60 "},
        {{p, "--monitor=xid60", "--pin=x"}, p + " --monitor=xid60 --pin=*** "},
        // Abbreviations the parser takes for "pin".
        {{p, "--p=1234"}, p + " --p=*** "},
        {{p, "--pi", "1234"}, p + " --pi *** "},
        {{p, "--pin="}, p + " --pin=*** "},
        // No value: the next option is not a PIN.
        {{p, "--pin", "--settings"}, p + " --pin --settings "},
        {{p, "--pin"}, p + " --pin "},
        // A value that looks like a path still follows the option.
        {{p, "--pin", "/ab"}, p + " --pin *** "},
        // Not the pin option.
        {{p, "--monitor=pin=5", "--restart"}, p + " --monitor=pin=5 --restart "},
        {{p, "--pint=5"}, p + " --pint=5 "},
        {{p, "-pin=5"}, p + " -pin=5 "},
    };
    for (const MaskCase &c : cases) {
        std::string joined;
        for (const std::string &a : c.arguments)
            joined += "[" + a + "]";
        EXPECT_EQ(ZRQRoomManagerApplication::maskedArgumentsLine(c.arguments), c.line) << joined;
    }
}

TEST(ZRQRoomManagerApplication, QtMessageTextHasFileFunctionLineAndNoPin)
{
    struct Case {
        const char *file;
        const char *function;
        int line;
        QString message;
        QString text;
    };
    const std::vector<Case> cases = {
        {"qrc:/qml/main.qml", nullptr, 12, "TypeError: x", "qrc:/qml/main.qml:12: TypeError: x"},
        {"window.cpp", "void f()", 7, "hello", "window.cpp.void f():7: hello"},
        {"window.cpp", "", 7, "hello", "window.cpp:7: hello"},
        // A page's script reports with the page address as its file.
        {"http://127.0.0.1:8080/#pin=ab12", nullptr, 3, "ready", "http://127.0.0.1:8080/#pin=***:3: ready"},
        {"http://h/?a=1&pin=zz#x", nullptr, 1, "m", "http://h/?a=1&pin=***#x:1: m"},
        {"http://h/", nullptr, 5, "went to http://h/#PIN=secret now", "http://h/:5: went to http://h/#PIN=*** now"},
        {"http://h/", nullptr, 5, "pin=notInAnAddress", "http://h/:5: pin=notInAnAddress"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZRQRoomManagerApplication::formatQtMessage(c.file, c.function, c.line, c.message).toStdString(),
                  c.text.toStdString());
}

namespace {
QString seenFile;
int seenLine = 0;
void recordContext(QtMsgType, const QMessageLogContext &context, const QString &)
{
    seenFile = QString::fromUtf8(context.file ? context.file : "");
    seenLine = context.line;
}
} // namespace

// Release Qt leaves the file out unless the code is built with
// QT_MESSAGELOGCONTEXT; without it the manager's log would drop our messages.
TEST(ZRQRoomManagerApplication, ProjectCodeGivesQtMessagesTheirSourceFile)
{
    QtMessageHandler previous = qInstallMessageHandler(recordContext);
    const int line = __LINE__ + 1;
    qWarning("a warning from the project's code");
    qInstallMessageHandler(previous);
    EXPECT_TRUE(seenFile.endsWith(QStringLiteral("ZRQRoomManagerApplication_test.cpp"))) << seenFile.toStdString();
    EXPECT_EQ(seenLine, line);
}
