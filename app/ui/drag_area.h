#pragma once

#include "platform/window_service.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace voxate {

// Makes a region of the panel a handle for moving the window. A press anywhere inside it, also
// on a control or a transparent part, that moves beyond the platform's drag distance with the
// button held hands the move to the window service (the system's own move loop); the control
// under the press then never sees a click. A press released without moving is an ordinary click
// for whatever lies under it.
//
// The area does not follow the move: when it ends, the window service reports it to the Shell,
// which remembers the place.
class DragArea final : public QWidget {
    Q_OBJECT

public:
    // Takes `child` over and lays it out over the whole area.
    DragArea(WindowService& window, QWidget* child, QWidget* parent = nullptr);
    ~DragArea() override;

    QWidget* child() const { return _child; }
    // Between the start of a move and the release of the button.
    bool dragging() const { return _dragging; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool _inside(QObject* watched) const;
    void _startDrag();

    struct Press {
        QPointF global;
        quint64 time = 0;
        QPointer<QWidget> receiver; // the widget that took the press
    };

    WindowService& _window;
    QPointer<QWidget> _child;
    std::optional<Press> _press;
    bool _dragging = false;
    bool _cancelling = false;
};

} // namespace voxate
