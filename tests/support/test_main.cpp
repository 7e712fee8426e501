#include "ui/fonts.h"
#include "ui/translation.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

// GoogleTest inside a Qt application, so that tests can run the event loop, child processes,
// timers and (on a display or the offscreen platform) widgets.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests at build time happens without a display.
    if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // The fonts the application ships, so that widgets measure and render as they will for users.
    // The build copies them beside the test programs; a tree without the copy uses the sources.
    const QString installed = voxate::installedFontsFolder();
    voxate::registerFonts(QDir(installed).exists() ? installed
                                                   : QStringLiteral(VOXATE_ASSETS_DIR "/fonts"));
    // Qt's own texts in Russian, as the application has them.
    voxate::installQtTranslation();
    return RUN_ALL_TESTS();
}
