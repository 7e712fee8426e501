#pragma once

// The one seam between the host executable and the application library: the host creates the
// application object, the one top-level window and the four platform services, loads the
// library from `data` beside itself and calls the entry point below once; then it runs the
// event loop until the application ends it.

#include <QStringList>

class QWidget;

namespace voxate {

class DisplayService;
class HotkeyService;
class TrayService;
class WindowService;

struct HostContext {
    QWidget* window = nullptr; // the top-level window, created hidden
    QStringList arguments;     // the command-line arguments after the program name
    HotkeyService* hotkeys = nullptr;
    DisplayService* displays = nullptr;
    TrayService* tray = nullptr;
    WindowService* windowService = nullptr;
};

// Name of the exported entry point. It returns false when the application could not start; the
// host then exits with an error.
inline constexpr char kAppEntryPoint[] = "voxate_app_start";
using AppEntry = bool (*)(const HostContext& host);

} // namespace voxate
