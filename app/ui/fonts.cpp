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
    const QFileInfoList files = QDir(folder).entryInfoList(
        {QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name);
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
