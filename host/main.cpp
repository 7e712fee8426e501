// The host: the process, the one top-level window, the platform services and the event loop.
// It knows nothing of dictation; it loads the application library from `data` beside itself and
// hands it the window and the services.

#include "display/qt_display_service.h"
#include "hotkey/hotkey_service.h"
#include "platform/host_entry.h"
#include "platform/host_platform.h"
#include "tray/qt_tray_service.h"
#include "window/qt_window_service.h"

#include <QApplication>
#include <QLibrary>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
    const voxate::host::ProcessSetup process;
    QApplication application(argc, argv);
    // The window is hidden most of the time; only the application decides when to quit.
    QApplication::setQuitOnLastWindowClosed(false);

    QWidget window;
    window.setWindowTitle(QStringLiteral("voxate"));
    window.setGeometry(10, 10, 1280, 720);
    // The panels are rounded and cast a shadow onto a transparent ground. Windows fixes whether a
    // window has an alpha channel when its native window is created, which prepareWindow does:
    // asked for later, the panels would be drawn on an opaque rectangle.
    window.setAttribute(Qt::WA_TranslucentBackground);
    voxate::host::prepareWindow(window);

    // Registered in this order: hotkey, displays, tray, window.
    const auto hotkeys = voxate::createHotkeyService();
    voxate::QtDisplayService displays;
    voxate::QtTrayService tray;
    voxate::QtWindowService windowService(window);

    voxate::HostContext context;
    context.window = &window;
    context.arguments = voxate::host::applicationArguments();
    context.hotkeys = hotkeys.get();
    context.displays = &displays;
    context.tray = &tray;
    context.windowService = &windowService;

    QLibrary library(QApplication::applicationDirPath() + QStringLiteral("/data/app"));
    if (!library.load()) {
        std::fprintf(stderr, "voxate: cannot load the application: %s\n",
                     qUtf8Printable(library.errorString()));
        return 1;
    }
    const auto start = reinterpret_cast<voxate::AppEntry>(library.resolve(voxate::kAppEntryPoint));
    if (!start || !start(context))
        return 1;
    // The application takes its objects down as the loop ends, while the window and the
    // services they use still exist.
    return QApplication::exec();
}
