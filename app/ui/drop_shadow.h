#pragma once

// The soft shadow under a floating panel. A widget cannot paint outside its own bounds, and the
// panel's shadow falls into the transparent margin around it; so the shadow is a sibling of the
// panel, stacked right under it, that follows the panel's place, size and visibility.

#include "ui/widgets.h"

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <cstdint>

namespace voxate {

class DropShadow final : public QWidget {
    Q_OBJECT

public:
    // A rounded box's shadow, as box shadows are usually given.
    struct Shape {
        double radius = 0;     // of the box's corners
        QPointF offset;        // of the shadow from the box
        double blurRadius = 0; // how far the edge softens
        double spread = 0;     // grows (or, negative, shrinks) the shadow before the blur
    };

    // Lives beside `target` in its parent (and moves along when `target` gets another parent),
    // and goes when `target` goes. The colour is asked for at each paint.
    DropShadow(QWidget& target, Shape shape, ColorSource color);

    // The standard deviation of the Gaussian that a blur radius stands for.
    static double sigmaFor(double blurRadius);
    // Where the shadow's blurred image lies, in the coordinates of the target's parent.
    QRect shadowRect() const;
    const Shape& shape() const { return _shape; }

    // The blurred coverage (0..1 as alpha) of a box of `size` with `shape`'s corners and spread,
    // centred in an image with `padding` of room on every side. Shared between the shadows of
    // one shape and size, so a rebuilt panel finds it ready.
    static QImage mask(QSize size, const Shape& shape, int padding);
    // Room the blur needs beyond the box.
    static int paddingFor(const Shape& shape);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _follow();

    QPointer<QWidget> _target;
    Shape _shape;
    ColorSource _color;
    // The mask in the colour of the last paint; made again when the colour changes.
    QImage _tinted;
    std::uint32_t _tintedArgb = 0;
    QSize _tintedSize;
};

} // namespace voxate
