// The room manager's translation catalogues: every .ts file is complete
// (each message translated, none unfinished or obsolete) and holds every text
// the manager's sources give to tr/qsTr today (lupdate over src/manager), the
// tray's texts and the command-line warning included; the built catalogues
// load from the resources; every translated text has glyphs in the window's
// font or its fallbacks (no empty boxes, Korean included).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

#include <iterator>

#include "WindowHarness.h"

namespace {

// Built from the compile-time KESTROVA_SOURCE_DIR, so every test reads the catalogues in the
// source tree; lupdate scans this whole folder, sub-folders included, while the .ts files live
// under sourceDir.
const QString managerDir = QStringLiteral(KESTROVA_SOURCE_DIR "/src/manager");
const QString sourceDir = managerDir + "/window";
// English is left out here: only the coverage test adds "en", and the resource test loads it
// separately, expecting empty translations.
const QStringList translatedLanguages{"ru", "pt", "pl", "es", "ko"};

// Texts of the manager's native classes outside the window that every
// catalogue must hold even before their code is there to be scanned.
struct Required {
    // The three fields form the catalogue's lookup key; comment is the disambiguation, so "Exit"
    // without "exit tray button" would be a different message.
    const char *context, *source, *comment;
};
// Each entry is looked up through key() in every .ts and through QTranslator::translate in every
// built .qm; the last source ends in a newline that its translations must keep.
const Required requiredTexts[] = {
    {"ZRQRMTrayIcon", "Settings ...", "settings tray button"},
    {"ZRQRMTrayIcon", "Exit", "exit tray button"},
    {"QObject", "Can not parse command line with invalid arguments:\n",
     "This message will appear if there are errors in the command line parameters."},
};

// One <message> of a .ts file; type holds the translation element's type attribute, which lupdate
// sets to values such as "unfinished" or "obsolete" and leaves absent once a message is finished.
struct Message {
    QString context, source, comment, translation, type, extraComment;
};

// Reads the file in one pass, keeping only what the tests compare; if the file cannot be opened or
// parsed, a non-fatal failure is recorded and whatever was read so far is returned.
std::vector<Message> readTs(const QString &path)
{
    std::vector<Message> out;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    QString context;
    Message m;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            // readElementText consumes each child's end tag, so the end tags seen here are those
            // of message, context and TS; a message is stored only once all its children have been
            // read.
            if (xml.isEndElement() && xml.name() == QLatin1String("message"))
                out.push_back(m);
            continue;
        }
        const auto name = xml.name();
        if (name == QLatin1String("message")) {
            // Starts each message blank apart from its context, so a message with no comment does
            // not inherit the previous message's comment.
            m = Message{context, {}, {}, {}, {}, {}};
        } else if (name == QLatin1String("name")) {
            // In the .ts layout <name> opens a <context>, and this value carries over to every
            // message until the next context.
            context = xml.readElementText();
        } else if (name == QLatin1String("source")) {
            m.source = xml.readElementText();
        } else if (name == QLatin1String("comment")) {
            m.comment = xml.readElementText();
        } else if (name == QLatin1String("extracomment")) {
            m.extraComment = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            // The attribute is read before readElementText, which moves the reader past this start
            // element.
            m.type = xml.attributes().value("type").toString();
            m.translation = xml.readElementText();
        }
    }
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return out;
}

// For example, {"ZRQRMTrayIcon", "Exit", "exit tray button"} becomes the three fields joined by
// the 0x1f control character; the separator keeps ("ab", "c") apart from ("a", "bc").
QString key(const Message &m) { return m.context + '\x1f' + m.source + '\x1f' + m.comment; }

// tsPath("ko") gives sourceDir + "/languages/roomManager_ko.ts".
QString tsPath(const QString &code) { return sourceDir + "/languages/roomManager_" + code + ".ts"; }

} // namespace

TEST(TranslationCatalogues, EveryMessageIsTranslated)
{
    for (const QString &code : translatedLanguages) {
        const auto messages = readTs(tsPath(code));
        // The floor catches a missing or wrong file: readTs would return an empty list, and the
        // loop below would then pass with nothing checked.
        EXPECT_GT(messages.size(), 80u) << code.toStdString();
        for (const Message &m : messages) {
            EXPECT_TRUE(m.type.isEmpty()) << code.toStdString() << " " << m.context.toStdString() << " \""
                                          << m.source.toStdString() << "\" is " << m.type.toStdString();
            // Trimmed, so a translation made only of blanks counts as missing.
            EXPECT_FALSE(m.translation.trimmed().isEmpty())
                << code.toStdString() << " " << m.context.toStdString() << " \"" << m.source.toStdString() << "\"";
        }
    }
}

TEST(TranslationCatalogues, HoldEveryTextOfTheSourcesAndTheTray)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The scratch catalogue is deleted with the temporary folder when the test ends.
    const QString fresh = dir.filePath("fresh.ts");
    // The whole manager: QML pages and native classes, sub-folders included.
    const QStringList args{"-silent", "-locations", "none", managerDir, "-ts", fresh};
    QProcess lupdate;
    lupdate.start("lupdate", args);
    // waitForFinished also returns false when lupdate cannot be started, so a missing tool stops
    // the test here.
    ASSERT_TRUE(lupdate.waitForFinished(120000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    const auto wanted = readTs(fresh);
    ASSERT_GT(wanted.size(), 80u);
    // QML texts (contexts named after their file: "main" and the QM* files)
    // carry a translator comment that says what the element is.
    for (const Message &m : wanted) {
        // Native classes such as ZRQRMTrayIcon have contexts starting with "ZR", so they are not
        // held to this rule.
        if (m.context == QLatin1String("main") || m.context.startsWith(QLatin1String("QM"))) {
            EXPECT_FALSE(m.extraComment.trimmed().isEmpty())
                << m.context.toStdString() << " \"" << m.source.toStdString() << "\" has no translator comment";
        }
    }

    // English must hold every key too, even though its translations are allowed to stay empty.
    for (const QString &code : translatedLanguages + QStringList{"en"}) {
        QSet<QString> have;
        for (const Message &m : readTs(tsPath(code)))
            have.insert(key(m));
        // This checks containment only: extra entries in a catalogue pass here, and the first test
        // flags obsolete ones through their type.
        for (const Message &m : wanted)
            EXPECT_TRUE(have.contains(key(m))) << code.toStdString() << " lacks " << m.context.toStdString()
                                               << " \"" << m.source.toStdString() << "\" (" << m.comment.toStdString() << ")";
        // Checked separately from the lupdate result because these texts may be absent from the
        // scanned sources.
        for (const Required &r : requiredTexts)
            EXPECT_TRUE(have.contains(key(Message{r.context, r.source, r.comment, {}, {}, {}})))
                << code.toStdString() << " lacks " << r.context << " \"" << r.source << "\"";
    }
}

TEST(TranslationCatalogues, BuiltCataloguesLoadFromTheResources)
{
    windowtest::application();
    QTranslator en;
    // An empty result from translate means Qt falls back to the source text, which is what the
    // English catalogue is expected to give.
    EXPECT_TRUE(en.load(":/languages/roomManager_en.qm"));
    EXPECT_TRUE(en.translate("main", "Other").isEmpty());
    for (const QString &code : translatedLanguages) {
        QTranslator t;
        ASSERT_TRUE(t.load(":/languages/roomManager_" + code + ".qm")) << code.toStdString();
        EXPECT_FALSE(t.translate("main", "Other").isEmpty()) << code.toStdString();
        // "Language" appears twice in one context, with and without a comment; different results
        // prove that both entries exist in the built file.
        EXPECT_NE(t.translate("QMLayoutOther", "Language", "label of language combo box"),
                  t.translate("QMLayoutOther", "Language"))
            << code.toStdString() << ": heading and label are told apart";
        for (const Required &r : requiredTexts) {
            const QString text = t.translate(r.context, r.source, r.comment);
            EXPECT_FALSE(text.isEmpty()) << code.toStdString() << " " << r.context << " \"" << r.source << "\"";
            // The warning box puts the arguments on the line after the text.
            EXPECT_EQ(text.endsWith('\n'), QString(r.source).endsWith('\n')) << code.toStdString() << " " << r.source;
        }
    }
}

TEST(TranslationCatalogues, TrayEntriesAreTheTrayTable)
{
    windowtest::application();
    struct Row {
        const char *code, *settings, *exit;
    };
    // The entries as the tray asks for them (with their disambiguations).
    // "…" is one character (U+2026) after a blank; English shows the sources.
    const Row rows[] = {
        {"en", "Settings ...", "Exit"},
        {"es", "Configuración …", "Salir"},
        {"ko", "설정 ...", "나가기"},
        {"pl", "Ustawienia …", "Zakończ"},
        {"pt", "Configurações …", "Sair"},
        {"ru", "Настройки …", "Выйти"},
    };
    // One row per translated language plus English; adding a language without a row stops the test
    // here.
    ASSERT_EQ(std::size(rows), translatedLanguages.size() + 1u);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        QTranslator t;
        ASSERT_TRUE(t.load(QStringLiteral(":/languages/roomManager_") + row.code + ".qm"));
        // Installed into the application so that QCoreApplication::translate resolves the entries
        // as tray code would; it is removed each round so that only the current row's catalogue
        // answers.
        QCoreApplication::installTranslator(&t);
        // For "en", the catalogue gives empty translations, so translate returns the source, which
        // the English row lists.
        EXPECT_EQ(QCoreApplication::translate("ZRQRMTrayIcon", "Settings ...", "settings tray button"),
                  QString::fromUtf8(row.settings));
        EXPECT_EQ(QCoreApplication::translate("ZRQRMTrayIcon", "Exit", "exit tray button"),
                  QString::fromUtf8(row.exit));
        QCoreApplication::removeTranslator(&t);
    }
}

TEST(TranslationCatalogues, EveryTranslationHasGlyphsInTheWindowFont)
{
    windowtest::application();
    for (const QString &code : translatedLanguages) {
        for (const Message &m : readTs(tsPath(code))) {
            // Each translation is shaped at both weights with a 14-pixel font of the window's
            // family; fallback fonts may supply characters the family lacks.
            for (const int weight : {QFont::Normal, QFont::Medium}) {
                QFont font(QStringLiteral("Roboto"));
                font.setPixelSize(14);
                font.setWeight(weight);
                QString text = m.translation;
                // QChar::LineSeparator forces a break inside QTextLayout; otherwise the newline
                // would be shaped as an ordinary character and could come out as glyph 0.
                text.replace(QLatin1Char('\n'), QChar::LineSeparator);
                QTextLayout layout(text, font);
                layout.beginLayout();
                // No line width is set, so each line runs to the next forced break, and the loop
                // ends once the whole text is laid out.
                while (layout.createLine().isValid()) {
                }
                layout.endLayout();
                int missing = 0;
                QStringList families;
                // A separate run is produced for each font used, fallbacks included, so the run
                // families listed in the failure message show which fonts were tried.
                for (const QGlyphRun &run : layout.glyphRuns()) {
                    families << run.rawFont().familyName();
                    // Glyph index 0 is a font's missing-glyph box, so each zero is a character
                    // with no glyph in the font chosen for it.
                    for (quint32 glyph : run.glyphIndexes())
                        missing += glyph == 0;
                }
                EXPECT_EQ(missing, 0) << code.toStdString() << " " << m.context.toStdString() << " \""
                                      << m.translation.toStdString() << "\" drawn with "
                                      << families.join(", ").toStdString();
            }
        }
    }
}
