#pragma once

// The pieces of the settings page's navigation rail: one item per section, and the engine's
// status badge at its foot.

#include "app_state.h"
#include "theme/app_colors.h"
#include "ui/control_paint.h"
#include "ui/icons.h"
#include "ui/settings/settings_controls.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

namespace voxate {

// One section in the rail: icon and label, on the alternate surface while chosen. The updates
// dot can sit at its right end.
class RailItem final : public ChoiceButton {
    Q_OBJECT

public:
    static constexpr int kHeight = 40;
    static constexpr double kRadius = 10;
    static constexpr double kPaddingX = 12;
    static constexpr double kIconSize = 17;
    static constexpr double kIconGap = 12;
    static constexpr double kDotSize = 6;
    static constexpr int kChooseMs = 200;

    RailItem(int index, Icon icon, QString label, QWidget* parent = nullptr);

    int index() const { return _index; }
    Icon icon() const { return _icon; }
    void setDot(bool dot);
    bool dot() const { return _dot; }

    // The item's colours in the current scheme and mode.
    static Color iconColor(bool chosen);
    static Color labelColor(bool chosen);
    static Color background();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _index;
    Icon _icon;
    bool _dot = false;
};

// What the engine is doing, in one line with a status dot.
class EngineBadge final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kRadius = 10;
    static constexpr double kDotSize = 6;
    static constexpr double kPaddingX = 10;
    static constexpr double kPaddingY = 8;
    static constexpr double kDotGap = 8;

    enum class Tone { working, failing };
    struct Look {
        Tone tone;
        QString text;
        bool operator==(const Look&) const = default;
    };
    // The badge for an engine state and compute device.
    static Look lookFor(EngineState state, const QString& computeDevice);
    static Color dotColor(Tone tone);

    explicit EngineBadge(Look look, QWidget* parent = nullptr);

    void setLook(Look look);
    const Look& look() const { return _look; }
    const QString& text() const { return _look.text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look _look;
};

} // namespace voxate
