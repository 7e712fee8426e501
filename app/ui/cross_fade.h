#pragma once

// A change of colour scheme or light/dark mode restyles every screen at once; to make the change
// read as one soft transition rather than a jump, the window is covered with a picture of its old
// look, which then fades out over 200 ms.

#include "theme/schemes.h"

#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace voxate {

// A picture of the window's earlier look laid over the whole window, fading from opaque to
// nothing and then gone. It lets every click through and leaves as soon as the window is hidden
// or changes size, so a hidden window never has it running.
class CrossFade final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDurationMs = 200;

    // Lays `before` over `window` and starts the fade.
    static CrossFade* start(QWidget& window, QPixmap before, int durationMs = kDurationMs);

    // 1 when it starts, 0 when it is done.
    double opacity() const;
    const QPixmap& picture() const { return _before; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    CrossFade(QWidget& window, QPixmap before, int durationMs);

    QPixmap _before;
    QVariantAnimation _fade;
};

// Cross-fades `window` at each change of scheme or mode. `begin` is called first thing on the
// change, before anything is restyled: it pictures the window as it looked under the scheme and
// mode it last saw (putting them back for that moment, without telling anyone) and covers the
// window with that picture. Another change during a fade starts from what is on screen then.
class ThemeCrossFade final : public QObject {
    Q_OBJECT

public:
    explicit ThemeCrossFade(QWidget& window, QObject* parent = nullptr);

    void begin();
    // The fade running now, if any.
    CrossFade* running() const { return _fade; }

private:
    QPointer<QWidget> _window;
    AppScheme _scheme;
    bool _light;
    QPointer<CrossFade> _fade;
};

} // namespace voxate
