#include "manager/ApplicationFonts.h"

#include <map>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QStandardPaths>
#include <QStringList>

namespace {

const QStringList fontFileMasks = {QStringLiteral("*.ttf"), QStringLiteral("*.TTF"), QStringLiteral("*.ttc"),
                                   QStringLiteral("*.TTC")};
const QString fontsFolderSuffix = QStringLiteral("/fonts/");

QString fontsFolder()
{
    return QCoreApplication::applicationDirPath() + fontsFolderSuffix;
}

// Plain files matching the masks (the toolkit's name filter ignores letter
// case), unsorted, sub-folders not searched.
QStringList fontEntries(const QString &folder)
{
    return QDir(folder).entryList(fontFileMasks, QDir::Files, QDir::NoSort);
}

} // namespace

void loadApplicationFonts()
{
    const QString folder = fontsFolder();
    for (const QString &entry : fontEntries(folder))
        QFontDatabase::addApplicationFont(folder + entry);

    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("Roboto"));
    QFont::insertSubstitutions(QStringLiteral("Roboto"),
                               {QStringLiteral("Segoe UI Emoji"), QStringLiteral("Apple Color Emoji"),
                                QStringLiteral("Noto Color Emoji")});
    QApplication::setFont(font);
}

std::vector<std::uint8_t> readFileBytes(const char *path, int length)
{
    std::vector<std::uint8_t> bytes;
    QFile file(QString::fromUtf8(path, length));
    if (!file.open(QIODevice::ReadOnly))
        return bytes;
    const QByteArray all = file.readAll();
    bytes.assign(all.begin(), all.end());
    return bytes;
}

std::vector<FontFile> collectFontFiles()
{
    static const char *const systemFontNames[] = {"seguiemj"};
    static const std::map<std::string, QString> embeddedFonts = {
        {"NotoEmoji", QStringLiteral(":/fonts/NotoColorEmoji.ttf")}};

    std::vector<FontFile> found;

    QFileInfoList systemFiles;
    for (const QString &location : QStandardPaths::standardLocations(QStandardPaths::FontsLocation))
        for (const QString &entry : fontEntries(location))
            systemFiles.append(QFileInfo(QDir(location).absoluteFilePath(entry)));
    for (const char *name : systemFontNames)
        for (const QFileInfo &info : systemFiles)
            if (info.baseName().compare(QString::fromUtf8(name), Qt::CaseInsensitive) == 0)
                found.emplace_back(name, readFileBytes(info.absoluteFilePath().toUtf8().constData()));

    const QString folder = fontsFolder();
    for (const QString &entry : fontEntries(folder))
        found.emplace_back(QFileInfo(entry).baseName().toStdString(),
                           readFileBytes((folder + entry).toUtf8().constData()));

    for (const auto &[family, resource] : embeddedFonts)
        if (QFile::exists(resource))
            found.emplace_back(family, readFileBytes(resource.toUtf8().constData()));
    return found;
}
