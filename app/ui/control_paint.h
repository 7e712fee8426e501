#pragma once

// Painting pieces the controls share: text laid out with a style's line height, and the ink of
// a press (hover, pressed and a ripple that spreads from the pointer).

#include "theme/app_colors.h"
#include "ui/icons.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantAnimation>

#include <cmath>
#include <functional>

class QPainter;
class QTextLayout;
class QWidget;

namespace voxate {

// A colour asked for at each paint, such as `AppColors::sageInk`.
using ColorSource = std::function<Color()>;

// A size in whole pixels that holds `value`. Sums of line heights and advances come out a hair
// above a whole number (40.000000001), which must not cost a pixel.
inline int ceilToInt(double value) { return static_cast<int>(std::ceil(value - 1e-9)); }

// The advance of `text` in `font`, letter spacing included.
double textWidth(const QFont& font, const QString& text);
// `text` on one line in the vertical middle of `line` (a style's line height tall), in the
// painter's pen.
void drawTextLine(QPainter& painter, const QFont& font, const QString& text, QRectF line,
                  Qt::Alignment horizontal = Qt::AlignLeft);

// Lays `layout`'s text out wrapped at `width`, one line every `style.lineHeightPx()` with its
// glyphs centred in it. Returns the height of all lines.
double layOutTextBlock(QTextLayout& layout, const TextStyle& style, double width);
// The surface of a floating window: the current scheme's gradient in a box of `radius` filling
// `rect`, edged by a hairline in the glass border colour.
void paintWindowSurface(QPainter& painter, const QRectF& rect, double radius);

// `icon` at `size` in the middle of `box`, in the painter's pen.
void drawIcon(QPainter& painter, Icon icon, double size, const QRectF& box);

// `text` wrapped at `width`, one line every `style.lineHeightPx()`. Returns the height.
double textBlockHeight(const TextStyle& style, const QString& text, double width);
// Draws what `textBlockHeight` measured, from the top-left corner `at`, in the painter's pen.
void drawTextBlock(QPainter& painter, const TextStyle& style, const QString& text, QPointF at,
                   double width);

// The spreading circle of a press. It grows from the press point to the farthest corner, holds
// while the button is held and fades once the press ends; only then do its animations stop, so
// an untouched control has no timer running.
class InkRipple final {
public:
    static constexpr int kGrowMs = 225;
    static constexpr int kFadeMs = 300;

    explicit InkRipple(QWidget& widget);

    void press(QPointF at);
    // The press ended, with or without a click.
    void release();
    bool active() const { return _active; }

    // Fills the ripple, clipped to `shape`, in `color` at `alpha` (faded as it goes).
    void paint(QPainter& painter, const QPainterPath& shape, Color color, double alpha) const;

private:
    void _startFade();

    QWidget& _widget;
    QPointF _center;
    double _radius = 0;
    bool _active = false;
    bool _released = false;
    QVariantAnimation _grow;
    QVariantAnimation _fade;
};

} // namespace voxate
