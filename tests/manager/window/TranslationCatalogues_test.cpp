// The settings window's translation catalogues: every .ts file is complete
// (each message translated, none unfinished or obsolete) and holds every text
// the sources give to tr/qsTr today (lupdate over the sources), the tray's
// texts included; the built catalogues load from the resources.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

#include "WindowHarness.h"

namespace {

const QString sourceDir = QStringLiteral(KESTROVA_SOURCE_DIR "/src/manager/window");
const QStringList translatedLanguages{"ru", "pt", "pl", "es", "ko"};

struct Message {
    QString context, source, comment, translation, type;
};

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
            if (xml.isEndElement() && xml.name() == QLatin1String("message"))
                out.push_back(m);
            continue;
        }
        const auto name = xml.name();
        if (name == QLatin1String("message")) {
            m = Message{context, {}, {}, {}, {}};
        } else if (name == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (name == QLatin1String("source")) {
            m.source = xml.readElementText();
        } else if (name == QLatin1String("comment")) {
            m.comment = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            m.type = xml.attributes().value("type").toString();
            m.translation = xml.readElementText();
        }
    }
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return out;
}

QString key(const Message &m) { return m.context + '\x1f' + m.source + '\x1f' + m.comment; }

QString tsPath(const QString &code) { return sourceDir + "/languages/roomManager_" + code + ".ts"; }

} // namespace

TEST(TranslationCatalogues, EveryMessageIsTranslated)
{
    for (const QString &code : translatedLanguages) {
        const auto messages = readTs(tsPath(code));
        EXPECT_GT(messages.size(), 80u) << code.toStdString();
        for (const Message &m : messages) {
            EXPECT_TRUE(m.type.isEmpty()) << code.toStdString() << " " << m.context.toStdString() << " \""
                                          << m.source.toStdString() << "\" is " << m.type.toStdString();
            EXPECT_FALSE(m.translation.trimmed().isEmpty())
                << code.toStdString() << " " << m.context.toStdString() << " \"" << m.source.toStdString() << "\"";
        }
    }
}

TEST(TranslationCatalogues, HoldEveryTextOfTheSourcesAndTheTray)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fresh = dir.filePath("fresh.ts");
    QStringList args{"-silent", "-locations", "none", sourceDir + "/qml"};
    for (const QString &f : QDir(sourceDir).entryList({"*.h", "*.cpp"}, QDir::Files))
        args << sourceDir + "/" + f;
    args << "-ts" << fresh;
    QProcess lupdate;
    lupdate.start("lupdate", args);
    ASSERT_TRUE(lupdate.waitForFinished(120000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    const auto wanted = readTs(fresh);
    ASSERT_GT(wanted.size(), 80u);

    for (const QString &code : translatedLanguages + QStringList{"en"}) {
        QSet<QString> have;
        for (const Message &m : readTs(tsPath(code)))
            have.insert(key(m));
        for (const Message &m : wanted)
            EXPECT_TRUE(have.contains(key(m))) << code.toStdString() << " lacks " << m.context.toStdString()
                                               << " \"" << m.source.toStdString() << "\" (" << m.comment.toStdString() << ")";
        for (const char *tray : {"Settings ...", "Exit"})
            EXPECT_TRUE(std::any_of(have.begin(), have.end(), [tray](const QString &k) {
                return k.startsWith(QStringLiteral("ZRQRMTrayIcon\x1f") + tray + '\x1f');
            })) << code.toStdString() << " lacks the tray's \"" << tray << "\"";
    }
}

TEST(TranslationCatalogues, BuiltCataloguesLoadFromTheResources)
{
    windowtest::application();
    QTranslator en;
    EXPECT_TRUE(en.load(":/languages/roomManager_en.qm"));
    EXPECT_TRUE(en.translate("main", "Other").isEmpty());
    for (const QString &code : translatedLanguages) {
        QTranslator t;
        ASSERT_TRUE(t.load(":/languages/roomManager_" + code + ".qm")) << code.toStdString();
        EXPECT_FALSE(t.translate("main", "Other").isEmpty()) << code.toStdString();
        EXPECT_NE(t.translate("QMLayoutOther", "Language", "label of language combo box"),
                  t.translate("QMLayoutOther", "Language"))
            << code.toStdString() << ": heading and label are told apart";
    }
}
