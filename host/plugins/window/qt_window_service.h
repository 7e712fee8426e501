#pragma once

#include "platform/window_service.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QAbstractNativeEventFilter;

namespace voxate {

// The one top-level window through Qt: a frameless, translucent panel that stays on top and
// out of the taskbar, shown with or without taking the focus, moved by the user by dragging.
class QtWindowService final : public QObject, public WindowService {
public:
    explicit QtWindowService(QWidget& window);
    ~QtWindowService() override;

    void preparePanel(const QString& title) override;

    QSizeF size() const override;
    void setSize(QSizeF size) override;
    QPointF position() const override;
    void setPosition(QPointF position) override;
    void show(bool activate) override;
    void focus() override;
    void hide() override;
    void startDrag() override;
    void onMoveEnded(std::function<void()> handler) override { _moveEnded = std::move(handler); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _endMove();
    void _wake();

    QPointer<QWidget> _window;
    std::function<void()> _moveEnded;
    std::unique_ptr<QAbstractNativeEventFilter> _nativeMoveWatch;
    enum class Drag { none, system, manual } _drag = Drag::none;
    QPoint _dragOffset; // pointer position within the window, for a move by hand
    QTimer _wakeTimer;
    QPoint _shownAt;
};

// What differs per system, one file each.
namespace window_native {
// Keeps `window` out of the taskbar and the pager; called before its first show.
void keepOutOfTaskbar(QWidget& window);
// A watch for the system's own end-of-move message, where the system has one (none: rely on
// the button release Qt delivers after a system move).
std::unique_ptr<QAbstractNativeEventFilter> watchMoveEnd(QWidget& window,
                                                         std::function<void()> ended);
} // namespace window_native

} // namespace voxate
