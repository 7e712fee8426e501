#include <QApplication>

#include <gtest/gtest.h>

// GoogleTest inside a Qt application, so that tests can run the event loop, child processes,
// timers and (on a display or the offscreen platform) widgets.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests at build time happens without a display.
    if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
