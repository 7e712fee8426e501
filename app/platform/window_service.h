#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <functional>

namespace voxate {

// The one top-level window, as the application drives it: frameless, always on top, out of the
// taskbar. Sizes and positions are logical pixels. The host implements it per system; tests
// use a fake that records every call.
class WindowService {
public:
    virtual ~WindowService() = default;

    // Makes the window a frameless, translucent panel that stays on top and out of the taskbar,
    // with `title`; done once, while it is still hidden.
    virtual void preparePanel(const QString& title) = 0;

    virtual QSizeF size() const = 0;
    virtual void setSize(QSizeF size) = 0;
    // The top-left corner of the window.
    virtual QPointF position() const = 0;
    virtual void setPosition(QPointF position) = 0;
    // Shows the window; without activation the keyboard focus stays where it was. A window shown
    // again draws its current content, not the frame it was hidden with.
    virtual void show(bool activate) = 0;
    virtual void focus() = 0;
    virtual void hide() = 0;
    // Lets the user move the window with the pointer, from a press on its surface.
    virtual void startDrag() = 0;
    // Called when the user has finished moving the window.
    virtual void onMoveEnded(std::function<void()> handler) = 0;
};

} // namespace voxate
