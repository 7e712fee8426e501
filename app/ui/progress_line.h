#pragma once

// A thin progress bar: a determinate fill, or the endless sweep of work whose length is unknown.

#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace voxate {

// A bar `thickness` pixels high with rounded ends over the full width: the scheme's deep surface
// as the track, the accent as the fill. The sweep runs only while the bar is on screen.
class ProgressLine final : public QWidget {
    Q_OBJECT

public:
    // The panels' bar; the model cards' is a little heavier.
    static constexpr double kThinLine = 2.5;
    static constexpr double kRadius = 4;
    // One cycle of the sweep: two strokes chase each other across the track.
    static constexpr int kSweepMs = 1800;

    explicit ProgressLine(double thickness = kThinLine, QWidget* parent = nullptr);

    // A fraction 0..1 shows that much; none makes the bar sweep.
    void setValue(std::optional<double> value);
    const std::optional<double>& value() const { return _value; }
    bool indeterminate() const { return !_value.has_value(); }
    bool sweeping() const { return _sweep.state() == QAbstractAnimation::Running; }

    // The filled parts, as fractions of the width, at `t` (0..1) of the sweep's cycle.
    struct Segment {
        double start = 0;
        double end = 0;
    };
    static std::pair<Segment, Segment> sweepAt(double t);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _updateSweep();

    double _thickness;
    std::optional<double> _value;
    QVariantAnimation _sweep;
};

} // namespace voxate
