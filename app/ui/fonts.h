#pragma once

// The fonts delivered beside the application: Manrope for all text and the Lucide icon font.
// They are registered with the application once, before the first screen is built.

#include <QString>
#include <QStringList>

namespace voxate {

// `data/resources/fonts` beside the executable: the folder of the application library.
QString installedFontsFolder();

// Registers every font file (.ttf, .otf) in `folder` with the application and returns the
// families they brought. A file already registered is not loaded twice; a folder without fonts
// gives an empty list and a debug-output line.
QStringList registerFonts(const QString& folder = installedFontsFolder());

} // namespace voxate
