#include "ui/fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSet>
#include <QtDebug>

namespace voxate {

QString installedFontsFolder() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data/resources/fonts");
}

QStringList registerFonts(const QString& folder) {
    // Paths already loaded, with the families each brought: the application and the tests may
    // both ask, and every registration keeps a copy of the file in memory.
    static QHash<QString, QStringList> registered;
    QStringList families;
    // The suffix is checked here rather than by a name filter, which would load a regular
    // expression engine for the rest of the run.
    QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    files.removeIf([](const QFileInfo& file) {
        const QString suffix = file.suffix().toLower();
        return suffix != QLatin1String("ttf") && suffix != QLatin1String("otf");
    });
    for (const QFileInfo& file : files) {
        const QString path = file.canonicalFilePath();
        if (!registered.contains(path)) {
            const int id = QFontDatabase::addApplicationFont(path);
            if (id < 0) {
                qWarning("font not loaded: %s", qUtf8Printable(path));
                continue;
            }
            registered.insert(path, QFontDatabase::applicationFontFamilies(id));
        }
        for (const QString& family : registered.value(path))
            if (!families.contains(family))
                families.append(family);
    }
    if (files.isEmpty())
        qWarning("no fonts in %s", qUtf8Printable(QDir::toNativeSeparators(folder)));
    return families;
}

} // namespace voxate
