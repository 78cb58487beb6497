// Registers the application fonts as the manager does and reports: the
// families of every registered font file ("font N <families>"), the
// application font's family, Roboto's substitutes, and the names and sizes
// collectFontFiles gathers.
#include <cstdio>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include "manager/ApplicationFonts.h"

static void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadApplicationFonts();
    // Font ids are handed out in order from 0; a probe past the last gives an
    // empty list.
    int registered = 0;
    for (int id = 0; id < 64; ++id) {
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty())
            continue;
        ++registered;
        say(QString("font %1").arg(families.join(",")));
    }
    say(QString("registered %1").arg(registered));
    say("family " + QApplication::font().family());
    say("substitutes " + QFont::substitutes("Roboto").join(","));
    for (const auto &[name, bytes] : collectFontFiles())
        say(QString("collected %1 %2").arg(QString::fromStdString(name)).arg(bytes.size()));
    return 0;
}
