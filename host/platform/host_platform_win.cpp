// The Windows side of the host: console, COM, arguments and the title bar.

#include "host_platform.h"

#include "host_win.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QWidget>

#include <objbase.h>

namespace voxate::host {
namespace {

// The user switched between light and dark apps: the title bar follows.
class ColorizationFilter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "windows_generic_MSG")
            return false;
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED)
            ApplyTitleBarTheme(msg->hwnd);
        return false;
    }
};

} // namespace

ProcessSetup::ProcessSetup() {
    // Started from a console, the output goes there; under a debugger without one, to a console
    // of our own; otherwise nowhere, as for any GUI program.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent())
        AttachOutputConsole();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

ProcessSetup::~ProcessSetup() { CoUninitialize(); }

QStringList applicationArguments() {
    QStringList arguments;
    for (const auto& argument : ArgumentsAsUtf8())
        arguments.append(QString::fromStdString(argument));
    return arguments;
}

void prepareWindow(QWidget& window) {
    const auto handle = reinterpret_cast<HWND>(window.winId());
    EnableNonClientScaling(handle);
    ApplyTitleBarTheme(handle);
    static ColorizationFilter filter;
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

} // namespace voxate::host
