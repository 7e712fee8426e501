#pragma once

// The pill-shaped button of every screen, and the copy button built on it.

#include "theme/app_colors.h"
#include "ui/control_paint.h"
#include "ui/icons.h"

#include <QAbstractButton>
#include <QString>
#include <QVariantAnimation>

#include <functional>
#include <optional>

namespace voxate {

class AppState;

// A pill-shaped button whose whole look follows from its flags: the tone (plain, accent, error
// or sage), whether it is tinted, and whether it can be clicked. Without an action, or while
// busy, it is disabled: no highlight, no click, muted content.
class SoftButton : public QAbstractButton {
    Q_OBJECT

public:
    struct Options {
        QString text = {};
        // None makes the button disabled.
        std::function<void()> onTap = {};
        std::optional<Icon> icon = {};
        // Accent tone, tinted fill.
        bool primary = false;
        // Error tone on the plain fill.
        bool danger = false;
        // Sage tone, tinted fill.
        bool success = false;
        // A spinner in place of the icon; disabled.
        bool busy = false;
        bool compact = false;
    };

    // Sizes of the regular and the compact variant.
    struct Metrics {
        double iconSize;
        double iconGap; // between the icon (or spinner) and the caption
        double paddingX;
        double paddingY;
        TextStyle caption; // the style with weight 500
    };

    static constexpr double kRadius = 100;
    static constexpr int kLookTransitionMs = 160;
    static constexpr double kSpinnerStroke = 1.6;
    static constexpr int kSpinnerPeriodMs = 1333;
    static constexpr double kHoverAlpha = 0.06;
    static constexpr double kPressedAlpha = 0.1;
    static constexpr double kRippleAlpha = 0.18;

    explicit SoftButton(Options options, QWidget* parent = nullptr);
    ~SoftButton() override;

    // A rebuild: a change of fill or border moves there over 160 ms.
    void setOptions(Options options);
    const Options& options() const { return _options; }

    // The look of `options` in the current scheme and mode.
    static bool enabledFor(const Options& options);
    static bool tintedFor(const Options& options);
    static Color toneFor(const Options& options);
    static Color fillFor(const Options& options);
    static Color borderFor(const Options& options);
    static Color contentFor(const Options& options);
    static Metrics metricsFor(const Options& options);
    // Fill and border as drawn now, on their way from the previous look.
    Color shownFill() const;
    Color shownBorder() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // What fill and border depend on, so that a transition can recompute both ends at each
    // paint instead of keeping colours.
    struct Look {
        enum class Tone { plain, accent, error, sage } tone;
        bool tinted;
        bool enabled;
        bool operator==(const Look&) const = default;
    };
    static Look _lookOf(const Options& options);
    static Color _toneOf(Look::Tone tone);
    static Color _fillOf(const Look& look);
    static Color _borderOf(const Look& look);

    double _transition() const;
    void _apply();
    void _updateSpinner();
    void _paintSpinner(QPainter& painter, QRectF box) const;

    Options _options;
    Look _from;
    QVariantAnimation _lookTransition; // 0 at `_from`, 1 at the options' look
    QVariantAnimation _spinner;        // one turn of the spinner's cycle
    InkRipple _ripple{*this};
};

// Copies the last recognised text. After a copy it reads "Скопировано" with a check, tinted
// sage, for as long as the state keeps the mark "last"; with nothing to copy it is disabled.
// Follows the state by itself.
class CopyButton final : public SoftButton {
    Q_OBJECT

public:
    explicit CopyButton(AppState& state, bool compact = false, QWidget* parent = nullptr);

    // The options of the state as it is now.
    static Options optionsFor(AppState& state, bool compact);

private:
    AppState& _state;
    bool _compact;
};

} // namespace voxate
