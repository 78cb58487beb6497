// The web manager's address, its form in the log, the placement codes and
// rectangles, and the upload dialog's name filter: plain values, no window.
#include <gtest/gtest.h>

#include "manager/web/WebManagerAddress.h"
#include "manager/web/WebManagerPlacement.h"
#include "manager/web/ZRQWebViewPage.h"

namespace {

struct AddressCase {
    const char *setting;
    bool admin;
    const char *pin;
    const char *address;
};

TEST(WebManagerAddress, FormsTheAddressAsAPersonTypesIt)
{
    const AddressCase cases[] = {
        {"http://127.0.0.1", false, "abc123", "http://127.0.0.1"},
        {"http://127.0.0.1", true, "abc123", "http://127.0.0.1#pin=abc123"},
        {"https://room.lan:8443/manage", true, "x9", "https://room.lan:8443/manage#pin=x9"},
        {"http://127.0.0.1:8080/x", true, "", "http://127.0.0.1:8080/x#pin="},
        // Without scheme: http, no port or path added, host and port kept.
        {"localhost:8080/x", false, "p", "http://localhost:8080/x"},
        {"127.0.0.1:8080/x", true, "p1", "http://127.0.0.1:8080/x#pin=p1"},
        {"room.lan", false, "", "http://room.lan"},
        {"  room.lan/a  ", false, "", "http://room.lan/a"},
        // A scheme is kept as it is.
        {"https://room.lan", false, "", "https://room.lan"},
        // Nothing like an address: only the scheme (the load fails).
        {"", false, "p", "http:"},
        {"", true, "p", "http:#pin=p"},
    };
    for (const auto &c : cases) {
        const QUrl url = WebManagerAddress::form(c.setting, c.admin, c.pin);
        EXPECT_EQ(url.toString().toStdString(), c.address) << "setting \"" << c.setting << "\"";
    }
}

TEST(WebManagerAddress, LogFormNeverCarriesThePin)
{
    const struct {
        const char *text;
        const char *logged;
    } cases[] = {
        {"http://127.0.0.1#pin=abc123", "http://127.0.0.1#pin=***"},
        {"https://h:1/x?q=1#pin=secret&x=1", "https://h:1/x?q=1#pin=***"},
        {"http://h/#top#pin=secret", "http://h/#top#pin=***"},
        {"http://h/#PIN=secret", "http://h/#PIN=***"},
        {"http://h/#pin=", "http://h/#pin="},
        {"http://h/?pin=q", "http://h/?pin=q"},
        {"http://h/", "http://h/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WebManagerAddress::maskPin(c.text).toStdString(), c.logged);

    const QUrl url = WebManagerAddress::form("room.lan:81", true, "zz99yy88");
    EXPECT_EQ(WebManagerAddress::forLog(url).toStdString(), "http://room.lan:81#pin=***");
}

TEST(WebManagerAddress, PinIsMaskedAnywhereInFreeText)
{
    const struct {
        const char *text;
        const char *pin;
        const char *logged;
    } cases[] = {
        // The page's address in a message, with text after it.
        {"at http://h/x#pin=k9k9k9k9 now", "k9k9k9k9", "at http://h/x#pin=*** now"},
        {"at http://h/x#pin=k9k9k9k9 now", "", "at http://h/x#pin=*** now"},
        {"'http://h/#pin=abc&x=1', 2", "", "'http://h/#pin=***&x=1', 2"},
        {"a pin=1 and PIN=2;", "", "a pin=*** and PIN=***;"},
        // The PIN alone, in any case, and percent-encoded.
        {"PIN is k9k9k9k9.", "k9k9k9k9", "PIN is ***."},
        {"K9K9K9K9", "k9k9k9k9", "***"},
        {"x#pin=a%20b%26c y", "a b&c", "x#pin=*** y"},
        {"got a%20b%26c", "a b&c", "got ***"},
        // Nothing to mask.
        {"pin= empty", "", "pin= empty"},
        {"no secret here", "zz11", "no secret here"},
        {"", "zz11", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WebManagerAddress::maskPinInText(c.text, c.pin).toStdString(), c.logged) << c.text;
}

TEST(WebManagerPlacement, PositionTextGivesThePlacementCode)
{
    const struct {
        const char *text;
        int code;
    } cases[] = {{"Full screen", 2}, {"Right", 1}, {"Left", 0},        {"", 0},
                 {"full screen", 0}, {"right", 0}, {"Full screen ", 0}, {"Anything", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(WebManagerPlacement::codeForPosition(c.text), c.code) << '"' << c.text << '"';
}

TEST(WebManagerPlacement, WindowRectangleOnTheWorkingArea)
{
    const struct {
        int code;
        QRect area;
        QRect window;
    } cases[] = {
        {2, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {0, {0, 0, 1920, 1080}, {0, 0, 480, 1080}},
        {1, {0, 0, 1920, 1080}, {1440, 0, 480, 1080}},
        // A width that is no multiple of four: the strip is rounded down, the
        // right one still ends on the last column (1365).
        {0, {0, 0, 1366, 768}, {0, 0, 341, 768}},
        {1, {0, 0, 1366, 768}, {1025, 0, 341, 768}},
        {1, {1920, 0, 1366, 768}, {2945, 0, 341, 768}},
        {2, {1920, 0, 1366, 768}, {1920, 0, 1366, 768}},
        // A working area without the panels, and one left of the origin.
        {0, {0, 40, 1920, 1040}, {0, 40, 480, 1040}},
        {1, {-1280, 0, 1280, 720}, {-320, 0, 320, 720}},
        {1, {0, 0, 3, 10}, {3, 0, 0, 10}},
    };
    for (const auto &c : cases) {
        const auto rect = WebManagerPlacement::windowRect(c.code, c.area.x(), c.area.y(), c.area.width(),
                                                          c.area.height());
        ASSERT_TRUE(rect.has_value());
        EXPECT_EQ(*rect, c.window) << "code " << c.code << " area " << c.area.x() << "," << c.area.y() << " "
                                   << c.area.width() << "x" << c.area.height();
        if (c.code == 1 && c.window.width() > 0) {
            EXPECT_EQ(rect->right(), c.area.right());
        }
    }
    EXPECT_FALSE(WebManagerPlacement::windowRect(3, 0, 0, 1920, 1080).has_value());
    EXPECT_FALSE(WebManagerPlacement::windowRect(-1, 0, 0, 1920, 1080).has_value());
}

TEST(WebViewPage, UploadFilterIsMadeOfFilePatterns)
{
    const struct {
        QStringList accepted;
        const char *filter;
    } cases[] = {
        {{}, "All supported formats (*)"},
        {{"image/png"}, "All supported formats (*.png)"},
        {{"image/png", ".pdf"}, "All supported formats (*.png *.pdf)"},
        {{"text/csv", "IMAGE/PNG"}, "All supported formats (*.csv *.png)"},
        {{"application/x-not-a-type"}, "All supported formats (*)"},
        {{"application/x-not-a-type", ".TXT"}, "All supported formats (*.txt)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZRQWebViewPage::nameFilterFor(c.accepted).toStdString(), c.filter)
            << c.accepted.join(',').toStdString();

    // A group takes the patterns of every type in it.
    const QString images = ZRQWebViewPage::nameFilterFor({"image/*"});
    for (const char *pattern : {"*.png", "*.jpg", "*.gif"})
        EXPECT_TRUE(images.contains(pattern)) << images.toStdString();
    EXPECT_FALSE(images.contains("*.pdf"));
    EXPECT_FALSE(images.contains("image/"));
}

} // namespace
