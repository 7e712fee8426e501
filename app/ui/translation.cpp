/*
 * Loads Qt's Russian texts and installs them for the whole application. The application object
 * must exist first, as the folder's path and the translator's parent both come from it.
 */
#include "ui/translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QTranslator>
#include <QtDebug>

#include <memory>

namespace voxate {

QString installedTranslationsFolder() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data/resources/translations");
}

bool installQtTranslation(const QString& folder) {
    // One translator for the whole run: the application object owns it.
    static QTranslator* installed = nullptr;
    if (installed)
        return true;
    // The unique pointer deletes the translator if loading fails, so a later call can try again.
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_ru"), folder)) {
        qWarning("Qt's Russian translation not found in %s",
                 qUtf8Printable(QDir::toNativeSeparators(folder)));
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    installed = translator.release();
    return true;
}

} // namespace voxate
