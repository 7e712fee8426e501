#pragma once

// A small borderless button that is only an icon, with a tooltip.

#include "ui/control_paint.h"
#include "ui/icons.h"

#include <QAbstractButton>

#include <functional>

namespace voxate {

// The icon in the muted text colour with a little room around it; hover, press and a ripple
// light up a rounded square behind it. The tooltip shows after the theme's delay.
class IconButton final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr double kIconSize = 15;
    static constexpr double kPadding = 4;
    static constexpr double kRadius = 6;
    static constexpr double kHoverAlpha = 0.06;
    static constexpr double kPressedAlpha = 0.1;
    static constexpr double kRippleAlpha = 0.18;

    IconButton(Icon icon, const QString& tooltip, std::function<void()> onTap,
               QWidget* parent = nullptr);

    Icon icon() const { return _icon; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Icon _icon;
    std::function<void()> _onTap;
    InkRipple _ripple{*this};
};

} // namespace voxate
