/*
 * Draws the shared pieces of the controls: text lines and blocks, icons, the window surface and
 * the press ripple. Measuring and drawing a text block both go through `layOutTextBlock`, so a
 * height measured at some width holds for drawing at that width. The ripple runs from `press`
 * through growing, holding and fading; its animations only request repaints, and the widget must
 * call `paint` to show it.
 */
#include "ui/control_paint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace voxate {

double layOutTextBlock(QTextLayout& layout, const TextStyle& style, double width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(style.font);
    const double lineHeight = style.lineHeightPx();
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width comes before the height is read, because setting it breaks the text and gives
        // the line its height. The minimum of 1 keeps a zero or negative width from reaching the
        // layout.
        line.setLineWidth(std::max(width, 1.0));
        // Centres the font's natural line in the style's line height: with 22.4 pixels and a
        // natural 19, the line starts 1.7 lower. A taller font gives a negative offset. `y`
        // advances by the style's height, so three such lines measure 67.2.
        line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
        y += lineHeight;
    }
    layout.endLayout();
    return y;
}

double textWidth(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

// Line breaks in `text` are drawn as spaces. The colour is the painter's current pen, and the font
// set here stays on the painter.
void drawTextLine(QPainter& painter, const QFont& font, const QString& text, QRectF line,
                  Qt::Alignment horizontal) {
    painter.setFont(font);
    painter.drawText(line, static_cast<int>(horizontal | Qt::AlignVCenter | Qt::TextSingleLine),
                     text);
}

void paintWindowSurface(QPainter& painter, const QRectF& rect, double radius) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(rect, radius, radius);
    // The gradient runs corner to corner over the shape it fills.
    painter.fillPath(box, AppScheme::now().gradient());
    // The hairline's middle half a pixel inside the edge, so all of it lands inside the box.
    QPainterPath edge;
    // The radius shrinks with the inset, so the hairline's corners stay concentric with the box.
    edge.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter.strokePath(edge, QPen(QColor(AppColors::glassBorder()), 1));
}

void drawIcon(QPainter& painter, Icon icon, double size, const QRectF& box) {
    painter.setFont(iconFont(size));
    painter.drawText(box, Qt::AlignCenter, iconText(icon));
}

double textBlockHeight(const TextStyle& style, const QString& text, double width) {
    QTextLayout layout(text);
    return layOutTextBlock(layout, style, width);
}

void drawTextBlock(QPainter& painter, const TextStyle& style, const QString& text, QPointF at,
                   double width) {
    QTextLayout layout(text);
    layOutTextBlock(layout, style, width);
    layout.draw(&painter, at);
}

// --- InkRipple ---------------------------------------------------------------------------------

InkRipple::InkRipple(QWidget& widget)
    : _widget(widget) {
    _grow.setStartValue(0.0);
    _grow.setEndValue(1.0);
    _grow.setDuration(kGrowMs);
    _grow.setEasingCurve(QEasingCurve::OutCubic);
    _fade.setStartValue(1.0);
    _fade.setEndValue(0.0);
    _fade.setDuration(kFadeMs);
    const auto repaint = [this] { _widget.update(); };
    QObject::connect(&_grow, &QVariantAnimation::valueChanged, &_widget, repaint);
    QObject::connect(&_fade, &QVariantAnimation::valueChanged, &_widget, repaint);
    // A release during the growth is only noted, so a quick tap still shows the full circle before
    // it fades. While the press is held, the circle stays.
    QObject::connect(&_grow, &QVariantAnimation::finished, &_widget, [this] {
        if (_released)
            _startFade();
    });
    QObject::connect(&_fade, &QVariantAnimation::finished, &_widget, [this] {
        // `paint` counts a stopped fade as fully visible, so without this the circle would come
        // back after fading out.
        _active = false;
        _widget.update();
    });
}

void InkRipple::press(QPointF at) {
    const QRectF area = _widget.rect();
    _center = at;
    _radius = 0;
    // The distance to the farthest corner lets the grown circle cover the whole widget: in 100 ×
    // 40, a press at (20, 10) needs hypot(80, 30), about 85.4.
    for (const QPointF corner :
         {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight()})
        _radius = std::max(_radius, std::hypot(corner.x() - at.x(), corner.y() - at.y()));
    _active = true;
    _released = false;
    // A new press may arrive while the last ripple still fades; a fade left running would dim the
    // new one and end it early.
    _fade.stop();
    _grow.stop();
    _grow.start();
}

void InkRipple::release() {
    if (!_active || _released)
        return;
    _released = true;
    if (_grow.state() != QAbstractAnimation::Running)
        _startFade();
}

void InkRipple::_startFade() {
    _fade.stop();
    _fade.start();
}

void InkRipple::paint(QPainter& painter, const QPainterPath& shape, Color color,
                      double alpha) const {
    if (!_active)
        return;
    const double grown =
        _grow.state() == QAbstractAnimation::Running ? _grow.currentValue().toDouble() : 1.0;
    // No running fade means the press is still held or the circle still grows, so it is drawn at
    // full strength.
    const double left =
        _fade.state() == QAbstractAnimation::Running ? _fade.currentValue().toDouble() : 1.0;
    if (left <= 0)
        return;
    painter.save();
    // Intersecting keeps a clip the caller has already set, and the surrounding save and restore
    // bring it back afterwards.
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(color.withAlpha(alpha * left)));
    const double radius = std::max(_radius * grown, 1.0);
    painter.drawEllipse(_center, radius, radius);
    painter.restore();
}

} // namespace voxate
