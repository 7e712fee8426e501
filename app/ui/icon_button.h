#pragma once

// An icon of the icon font on its own, and a small borderless button that is only an icon.

#include "theme/app_colors.h"
#include "ui/control_paint.h"
#include "ui/icons.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace voxate {

// One icon of the icon font, centred in a square of its size.
class IconGlyph final : public QWidget {
    Q_OBJECT

public:
    IconGlyph(Icon icon, double size, ColorSource color, QWidget* parent = nullptr);

    void setIcon(Icon icon);
    void setColor(ColorSource color);
    Icon icon() const { return _icon; }
    Color color() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon _icon;
    double _size;
    ColorSource _color;
};

// How an `IconButton` looks: the panels' small buttons by default; the headers' close buttons
// are a size up, and the settings cards' buttons are round (a radius of half the side).
struct IconButtonLook {
    double iconSize = 15;
    double padding = 4;
    double radius = 6;
    ColorSource color = AppColors::textMut;
};

// The icon with a little room around it; hover, press and a ripple light up a rounded square
// behind it in a veil of the icon's colour, so it shows on light and dark surfaces alike. A
// tooltip, when given, shows after the theme's delay.
class IconButton final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr double kHoverAlpha = 0.06;
    static constexpr double kPressedAlpha = 0.1;
    static constexpr double kRippleAlpha = 0.18;

    IconButton(Icon icon, const QString& tooltip, std::function<void()> onTap,
               IconButtonLook look = {}, QWidget* parent = nullptr);

    // Another icon, tooltip and action in place, as a copy button turns into its mark; without
    // `color` the icon takes the look's own colour again.
    void set(Icon icon, const QString& tooltip, std::function<void()> onTap,
             ColorSource color = {});

    Icon icon() const { return _icon; }
    Color color() const { return (_color ? _color : _look.color)(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Icon _icon;
    std::function<void()> _onTap;
    IconButtonLook _look;
    ColorSource _color; // set in place of the look's colour
    InkRipple _ripple{*this};
};

} // namespace voxate
