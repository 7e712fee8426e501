#include "ui/drag_area.h"

#include "ui/layouts.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace voxate {

DragArea::DragArea(WindowService& window, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , _window(window)
    , _child(child) {
    setObjectName(QStringLiteral("dragArea"));
    auto* layout = tight<QVBoxLayout>(this);
    if (child)
        layout->addWidget(child);
    // A press on a control goes to that control, however deep it sits; an application-wide
    // filter sees it on the way without the controls knowing about the area.
    qApp->installEventFilter(this);
}

DragArea::~DragArea() {
    if (qApp)
        qApp->removeEventFilter(this);
}

bool DragArea::_inside(QObject* watched) const {
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    return widget == this || isAncestorOf(widget);
}

void DragArea::mousePressEvent(QMouseEvent* event) {
    // Transparent parts count too: the area itself takes a press nothing inside took.
    event->accept();
}

bool DragArea::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    if (!_inside(watched))
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);

    if (type == QEvent::MouseButtonRelease) {
        if (_cancelling) {
            // The cancelling release has reached the area: it goes no further.
            if (watched == this) {
                event->accept();
                return true;
            }
            return false;
        }
        if (mouse->button() == Qt::LeftButton) {
            _press.reset();
            _dragging = false;
        }
        // The release that ends a system move must reach the window, where the window service
        // takes it as the end of the move.
        return false;
    }

    if (type != QEvent::MouseMove) {
        if (mouse->button() != Qt::LeftButton)
            return false;
        // An ignored press travels up through the parents as copies of itself; the first widget
        // it reaches is the one under the pointer.
        const bool samePress = _press && _press->time == mouse->timestamp() &&
                               _press->global == mouse->globalPosition();
        if (!samePress) {
            _press =
                Press{mouse->globalPosition(), mouse->timestamp(), static_cast<QWidget*>(watched)};
            _dragging = false;
        }
        return false;
    }

    if (!(mouse->buttons() & Qt::LeftButton)) {
        // A move loop run by hand keeps the release for itself; the next move without the button
        // ends the drag here too.
        _dragging = false;
        return false;
    }
    // While the window moves, nothing inside follows the pointer.
    if (_dragging)
        return true;
    if (!_press || (mouse->globalPosition() - _press->global).manhattanLength() <
                       QApplication::startDragDistance())
        return false;
    _startDrag();
    return true;
}

void DragArea::_startDrag() {
    _dragging = true;
    if (QWidget* pressed = _press->receiver; pressed && pressed != this) {
        // A release outside the pressed control ends its press without a click: a button drops
        // its pressed look, and the real release, when the move ends, finds it no longer down.
        QMouseEvent cancel(QEvent::MouseButtonRelease, QPointF(-1, -1), _press->global,
                           Qt::LeftButton, Qt::NoButton, QApplication::keyboardModifiers());
        _cancelling = true;
        QApplication::sendEvent(pressed, &cancel);
        _cancelling = false;
    }
    // Not awaited: the system runs the move and the window service reports its end.
    _window.startDrag();
}

} // namespace voxate
