#pragma once

// Qt's own texts (the context menus of text fields, the scroll bars' menu, the shortcuts' names)
// in the interface's language, Russian.

#include <QString>

namespace voxate {

// `data/resources/translations` beside the executable, where the build and the installation put
// Qt's Russian translation.
QString installedTranslationsFolder();

// Loads `qtbase_ru.qm` from `folder` into the application, once; later calls change nothing.
// False (and a warning) when the file is missing or unreadable: Qt then speaks English.
bool installQtTranslation(const QString& folder = installedTranslationsFolder());

} // namespace voxate
