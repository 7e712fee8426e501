/*
 * Paints glyphs of the icon font, alone or as a button with a hover and press veil and a ripple.
 * Both widgets hold a colour source rather than a colour and ask it at each paint, so a repaint
 * picks up whatever it then returns. In the button the base class tracks the press and emits the
 * click, which runs the stored action; the mouse handlers only add the ripple around that.
 */
#include "ui/icon_button.h"

#include "theme/app_colors.h"
#include "ui/focus_ring.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace voxate {

// --- IconGlyph ---------------------------------------------------------------------------------

IconGlyph::IconGlyph(Icon icon, double size, ColorSource color, QWidget* parent)
    : QWidget(parent)
    , _icon(icon)
    , _size(size)
    , _color(std::move(color)) {
    setObjectName(QStringLiteral("iconGlyph"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(ceilToInt(size), ceilToInt(size));
}

void IconGlyph::setIcon(Icon icon) {
    if (icon == _icon)
        return;
    _icon = icon;
    update();
}

void IconGlyph::setColor(ColorSource color) {
    _color = std::move(color);
    update();
}

// An empty source is never called; the secondary text colour stands in for it.
Color IconGlyph::color() const { return _color ? _color() : AppColors::textSec(); }

void IconGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(color()));
    drawIcon(painter, _icon, _size, QRectF(rect()));
}

// --- IconButton --------------------------------------------------------------------------------

IconButton::IconButton(Icon icon, const QString& tooltip, std::function<void()> onTap,
                       IconButtonLook look, QWidget* parent)
    : QAbstractButton(parent)
    , _icon(icon)
    , _onTap(std::move(onTap))
    , _look(std::move(look)) {
    setObjectName(QStringLiteral("iconButton"));
    setToolTip(tooltip);
    // Qt repaints on enter and leave because of this, which the underMouse() test in paintEvent()
    // relies on.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // The keys of the panel stay with the window; a click never moves the focus here. Where
    // the keyboard may reach the button (the settings), it shows when it has it.
    setFocusPolicy(Qt::NoFocus);
    FocusRing::attach(this, _look.radius);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The action may take this button's screen away, or set another action in its place.
        const std::function<void()> tap = _onTap;
        if (tap)
            tap();
    });
}

QSize IconButton::sizeHint() const {
    // Padding counts on both sides: the default look gives 15 + 2 * 4 = 23 pixels.
    const int side = ceilToInt(_look.iconSize + 2 * _look.padding);
    return {side, side};
}

void IconButton::set(Icon icon, const QString& tooltip, std::function<void()> onTap,
                     ColorSource color) {
    // The running action may itself call this: the click handler runs a copy, so the function
    // being executed is not destroyed here.
    _onTap = std::move(onTap);
    _color = std::move(color);
    if (toolTip() != tooltip)
        setToolTip(tooltip);
    _icon = icon;
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const Color tone = color();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), _look.radius, _look.radius);
    if (isDown())
        painter.fillPath(shape, QColor(tone.withAlpha(kPressedAlpha)));
    else if (underMouse())
        painter.fillPath(shape, QColor(tone.withAlpha(kHoverAlpha)));
    _ripple.paint(painter, shape, tone, kRippleAlpha);
    painter.setPen(QColor(tone));
    drawIcon(painter, _icon, _look.iconSize, QRectF(rect()));
}

void IconButton::mousePressEvent(QMouseEvent* event) {
    QAbstractButton::mousePressEvent(event);
    // isDown() is set by the base class, so it has to handle the press first.
    if (event->button() == Qt::LeftButton && isDown())
        _ripple.press(event->position());
}

void IconButton::mouseReleaseEvent(QMouseEvent* event) {
    // The ripple is released first because the base call emits the click, and its action may
    // delete this button; no member may be touched after it.
    if (event->button() == Qt::LeftButton)
        _ripple.release();
    QAbstractButton::mouseReleaseEvent(event);
}

} // namespace voxate
