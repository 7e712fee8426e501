/*
 * Draws a bar filled up to a fraction or, without one, crossed by two strokes in an endless loop.
 * setValue() picks the mode, and _updateSweep() starts or stops the animation from that and the
 * widget's visibility, so the show and hide events call it too. The animation only supplies a time
 * from 0 to 1 and triggers repaints; paintEvent() turns that time into stroke edges through
 * sweepAt().
 */
#include "ui/progress_line.h"

#include "theme/app_colors.h"
#include "ui/control_paint.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace voxate {

namespace {

// A curve that runs only between `begin` and `end` of the cycle: 0 before, 1 after.
class Interval {
public:
    // Times are in milliseconds of the cycle and kept as fractions of it: 333 of 1800 becomes
    // 0.185.
    Interval(double beginMs, double endMs, QPointF c1, QPointF c2)
        : _begin(beginMs / ProgressLine::kSweepMs)
        , _end(endMs / ProgressLine::kSweepMs) {
        _curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    }

    double at(double t) const {
        if (t <= _begin)
            return 0;
        if (t >= _end)
            return 1;
        return _curve.valueForProgress((t - _begin) / (_end - _begin));
    }

private:
    double _begin;
    double _end;
    QEasingCurve _curve{QEasingCurve::BezierSpline};
};

} // namespace

ProgressLine::ProgressLine(double thickness, QWidget* parent)
    : QWidget(parent)
    , _thickness(thickness) {
    setObjectName(QStringLiteral("progressLine"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(ceilToInt(_thickness));
    _sweep.setStartValue(0.0);
    _sweep.setEndValue(1.0);
    _sweep.setDuration(kSweepMs);
    _sweep.setLoopCount(-1);
    connect(&_sweep, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ProgressLine::setValue(std::optional<double> value) {
    // NaN would pass through the clamp and never equal itself, so the check for an unchanged value
    // would fail every time.
    if (value && !std::isfinite(*value))
        value = 0.0;
    if (value)
        value = std::clamp(*value, 0.0, 1.0);
    if (value == _value)
        return;
    _value = value;
    _updateSweep();
    update();
}

void ProgressLine::_updateSweep() {
    // It moves only while someone can see it: a hidden panel has no timer running.
    const bool wanted = !_value && isVisible();
    if (wanted && _sweep.state() != QAbstractAnimation::Running)
        _sweep.start();
    else if (!wanted)
        _sweep.stop();
}

std::pair<ProgressLine::Segment, ProgressLine::Segment> ProgressLine::sweepAt(double t) {
    // The two strokes of the usual indeterminate bar: a long one that accelerates across, then a
    // short one that follows it.
    static const Interval head1(0, 750, {0.2, 0}, {0.8, 1});
    static const Interval tail1(333, 1083, {0.4, 0}, {1, 1});
    static const Interval head2(1000, 1567, {0, 0}, {0.65, 1});
    static const Interval tail2(1267, 1800, {0.1, 0}, {0.45, 1});
    t = std::clamp(t, 0.0, 1.0);
    // Each tail starts after its head. At t = 0.5 (900 ms) the first head has arrived and its tail
    // is still under way, while the second stroke is empty. At 0 and at 1 both strokes are empty,
    // so the loop restarts without a jump.
    return {{tail1.at(t), head1.at(t)}, {tail2.at(t), head2.at(t)}};
}

QSize ProgressLine::sizeHint() const { return {100, height()}; }
QSize ProgressLine::minimumSizeHint() const { return {0, height()}; }

void ProgressLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The widget's height is whole pixels, so the bar is centred in it: 2.5 in 3 leaves 0.25
    // above.
    const QRectF bar(0, (height() - _thickness) / 2, width(), _thickness);
    const double radius = std::min(kRadius, _thickness / 2);
    QPainterPath track;
    track.addRoundedRect(bar, radius, radius);
    // The clip rounds the fill where it meets the track's ends; its inner edges stay straight.
    painter.setClipPath(track);
    painter.fillRect(bar, QColor(AppScheme::now().surfaceDeep()));

    const QColor fill(AppScheme::now().accent());
    const auto paintSegment = [&](double from, double to) {
        if (to > from)
            painter.fillRect(QRectF(bar.left() + from * bar.width(), bar.top(),
                                    (to - from) * bar.width(), bar.height()),
                             fill);
    };
    if (_value) {
        paintSegment(0, *_value);
        return;
    }
    // With the animation stopped, time 0 leaves just the track.
    const double t = sweeping() ? _sweep.currentValue().toDouble() : 0.0;
    const auto [first, second] = sweepAt(t);
    paintSegment(first.start, first.end);
    paintSegment(second.start, second.end);
}

void ProgressLine::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _updateSweep();
}

void ProgressLine::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Qt clears the visible state before sending the hide event, so the sweep stops here.
    _updateSweep();
}

} // namespace voxate
