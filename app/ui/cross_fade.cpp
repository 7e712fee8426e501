/*
 * Covers a window with a picture of its earlier look and fades that picture out.
 * ThemeCrossFade::begin() compares the current scheme and mode with the pair it last saw; on a
 * difference it puts the old pair back with signals blocked, grabs the window, restores the new
 * pair and hands the picture to CrossFade::start(). The CrossFade is a child of the window and
 * deletes itself when done, so ThemeCrossFade holds it only through a QPointer.
 */
#include "ui/cross_fade.h"

#include <QEvent>
#include <QPainter>
#include <QSignalBlocker>

namespace voxate {

// --- CrossFade ---------------------------------------------------------------------------------

CrossFade* CrossFade::start(QWidget& window, QPixmap before, int durationMs) {
    return new CrossFade(window, std::move(before), durationMs);
}

CrossFade::CrossFade(QWidget& window, QPixmap before, int durationMs)
    : QWidget(&window)
    , _before(std::move(before)) {
    setObjectName(QStringLiteral("crossFade"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(window.rect());
    window.installEventFilter(this);

    _fade.setStartValue(1.0);
    _fade.setEndValue(0.0);
    _fade.setDuration(durationMs);
    connect(&_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&_fade, &QVariantAnimation::finished, this, &QObject::deleteLater);
    raise();
    show();
    _fade.start();
}

double CrossFade::opacity() const {
    // A stopped or finished animation counts as 0, whatever value it last held.
    return _fade.state() == QAbstractAnimation::Running ? _fade.currentValue().toDouble() : 0.0;
}

bool CrossFade::eventFilter(QObject* watched, QEvent* event) {
    // The picture no longer matches a window of another size, and a hidden window shows nothing
    // to fade.
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::Hide)) {
        // stop() does not emit finished(), so the deletion has to be asked for here as well.
        _fade.stop();
        hide();
        deleteLater();
    }
    return QWidget::eventFilter(watched, event);
}

void CrossFade::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(opacity());
    painter.drawPixmap(0, 0, _before);
}

// --- ThemeCrossFade ----------------------------------------------------------------------------

ThemeCrossFade::ThemeCrossFade(QWidget& window, QObject* parent)
    : QObject(parent)
    , _window(&window)
    , _scheme(AppScheme::now())
    , _light(AppMode::light()) {}

void ThemeCrossFade::begin() {
    const AppScheme scheme = AppScheme::now();
    const bool light = AppMode::light();
    if (scheme == _scheme && light == _light)
        return;
    if (_window && _window->isVisible()) {
        QPixmap before;
        {
            // The old look for one picture; nobody hears of the detour.
            const QSignalBlocker schemeQuiet(&AppScheme::current());
            const QSignalBlocker modeQuiet(&AppMode::isLight());
            AppScheme::current().set(_scheme);
            AppMode::isLight().set(_light);
            // A fade still running is part of what the window shows, and so of the picture.
            before = _window->grab();
            // The new values go back while both blockers are still alive; otherwise listeners
            // would hear of a change.
            AppScheme::current().set(scheme);
            AppMode::isLight().set(light);
        }
        // Deleted only after the grab, which still needed it in the window. The pointer is null
        // when no fade is left, and deleting null does nothing.
        delete _fade.data();
        _fade = CrossFade::start(*_window, std::move(before));
    }
    // Remembered even when the window is hidden, so the next change is compared with this look and
    // not an older one.
    _scheme = scheme;
    _light = light;
}

} // namespace voxate
