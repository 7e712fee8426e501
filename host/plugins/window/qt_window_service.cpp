#include "qt_window_service.h"

#include <QAbstractNativeEventFilter>
#include <QBackingStore>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWindow>

#include <chrono>
#include <cmath>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace voxate {

namespace {
// How long after a show the window is made to draw afresh.
constexpr std::chrono::milliseconds kWakeDelay{32};
} // namespace

QtWindowService::QtWindowService(QWidget& window)
    : _window(&window) {
    window.installEventFilter(this);
    _wakeTimer.setSingleShot(true);
    _wakeTimer.setTimerType(Qt::PreciseTimer);
    _wakeTimer.setInterval(kWakeDelay);
    connect(&_wakeTimer, &QTimer::timeout, this, &QtWindowService::_wake);
    _nativeMoveWatch = window_native::watchMoveEnd(window, [this] { _endMove(); });
    if (_nativeMoveWatch)
        QCoreApplication::instance()->installNativeEventFilter(_nativeMoveWatch.get());
}

QtWindowService::~QtWindowService() {
    if (_nativeMoveWatch && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(_nativeMoveWatch.get());
}

void QtWindowService::preparePanel(const QString& title) {
    QWidget& window = *_window;
    window.setWindowTitle(title);
    window.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::NoDropShadowWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setAttribute(Qt::WA_NoSystemBackground);
    // The native window must exist for the taskbar hint, and must not be mapped yet.
    window.winId();
    window_native::keepOutOfTaskbar(window);
}

QSizeF QtWindowService::size() const { return _window ? QSizeF(_window->size()) : QSizeF(); }

void QtWindowService::setSize(QSizeF size) {
    if (_window)
        _window->setFixedSize(qRound(size.width()), qRound(size.height()));
}

QPointF QtWindowService::position() const { return _window ? QPointF(_window->pos()) : QPointF(); }

void QtWindowService::setPosition(QPointF position) {
    if (_window)
        _window->move(qRound(position.x()), qRound(position.y()));
}

void QtWindowService::show(bool activate) {
    if (!_window)
        return;
    _window->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    // WORKAROUND: Qt copies the attribute to the native window only once, so a window once
    // shown with activation took the focus on every later show; the native property is what
    // the platform reads on each show.
    if (QWindow* native = _window->windowHandle())
        native->setProperty("_q_showWithoutActivating", !activate);
    _window->show();
    if (activate)
        _window->raise();
    _shownAt = _window->pos();
    _wakeTimer.start();
}

void QtWindowService::focus() {
    if (!_window)
        return;
    _window->activateWindow();
    _window->setFocus(Qt::ActiveWindowFocusReason);
}

void QtWindowService::hide() {
    if (!_window)
        return;
    _wakeTimer.stop();
    _window->hide();
    // A hidden window keeps the pixels of its last frame, 2.4 MB for the settings page, until it
    // is shown again. The next show paints the whole window anew at its new size anyway.
    if (QBackingStore* store = _window->backingStore())
        store->resize(QSize(1, 1));
#ifdef __GLIBC__
    // What the screens shown meanwhile freed goes back to the system once they are gone; the
    // allocator would keep it for the process otherwise.
    QTimer::singleShot(0, this, [] { malloc_trim(0); });
#endif
}

void QtWindowService::_wake() {
    if (!_window || !_window->isVisible())
        return;
    // WORKAROUND: a window shown while hidden content was stale may keep the old frame until
    // something changes; a forced frame and a one-pixel size nudge make it draw afresh.
    QWidget& window = *_window;
    const QSize size = window.size();
    window.repaint();
    window.setFixedSize(size.width(), size.height() + 1);
    window.setFixedSize(size);
    // WORKAROUND: under a reparenting window manager (X11) a window shown again may meanwhile
    // have taken its frame-relative origin (0, 0) for its position; the resize then sent the
    // panel to the corner of the screen. It goes back to where it was shown.
    if (window.pos() != _shownAt)
        window.move(_shownAt);
    window.repaint();
}

void QtWindowService::startDrag() {
    if (!_window || !_window->windowHandle())
        return;
    if (_window->windowHandle()->startSystemMove()) {
        _drag = Drag::system;
        return;
    }
    // No window manager to move it: follow the pointer ourselves until the button is released.
    _drag = Drag::manual;
    _dragOffset = _window->mapFromGlobal(QCursor::pos());
    _window->grabMouse();
}

bool QtWindowService::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _window || _drag == Drag::none)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove:
        if (_drag == Drag::manual) {
            _window->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() -
                          _dragOffset);
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
        // After a system move Qt delivers one release: that is where the move ended.
        if (_drag == Drag::manual)
            _window->releaseMouse();
        _endMove();
        return _drag == Drag::none;
    default:
        return false;
    }
}

void QtWindowService::_endMove() {
    if (_drag == Drag::none)
        return;
    _drag = Drag::none;
    if (_moveEnded)
        _moveEnded();
}

} // namespace voxate
