#include "qt_window_service.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include "platform/resources_x11.h"

#include <X11/Xatom.h>

namespace voxate::window_native {

void keepOutOfTaskbar(QWidget& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display())
        return;
    // WORKAROUND: Qt 6.4 marks a Qt::Tool window as a utility window but never asks to keep it
    // out of the taskbar, and some panels list it. The state is set while the window is still
    // unmapped; Qt adds its own states to it when the window is shown.
    Display* display = x11->display();
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom skip[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                         XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
    x11::ErrorTrap trap(display);
    XChangeProperty(display, static_cast<Window>(window.winId()), state, XA_ATOM, 32,
                    PropModeAppend, reinterpret_cast<const unsigned char*>(skip), 2);
}

std::unique_ptr<QAbstractNativeEventFilter> watchMoveEnd(QWidget& /*window*/,
                                                         std::function<void()> /*ended*/) {
    return nullptr;
}

} // namespace voxate::window_native
