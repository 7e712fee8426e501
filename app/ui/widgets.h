#pragma once

// The small controls every panel and the settings window share. Each one is built from its
// parameters, takes new ones through its setters when its screen rebuilds, and paints from the
// current scheme and mode every time, so nothing here keeps a colour.
//
// Every control sets an object name after its kind ("statusOrb", "toggleRow", ...); screens
// replace it with a name of their own where tests need to find one control among several.

#include "theme/app_colors.h"
#include "ui/control_paint.h"
#include "ui/icons.h"
#include "ui/soft_button.h"

#include <QAbstractButton>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace voxate {

// A round status mark: a core with the icon and a halo that widens with the voice.
class StatusOrb final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSize = 62;
    static constexpr double kCoreDiameter = 44;
    static constexpr double kIconSize = 19.36;
    static constexpr int kLevelTransitionMs = 90;

    StatusOrb(Icon icon, ColorSource color, double level = 0, QWidget* parent = nullptr);

    void setIcon(Icon icon);
    void setColor(ColorSource color);
    // The halo moves to the new level over 90 ms.
    void setLevel(double level);

    Icon icon() const { return _icon; }
    double level() const { return _level; }
    // The halo of `level` (clamped to 0..1): 44 to 62 pixels across, alpha 0.1 to 0.24.
    static double haloDiameterFor(double level);
    static double haloAlphaFor(double level);
    // The halo as drawn now, on its way to the level's.
    double haloDiameter() const;
    double haloAlpha() const;

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _shownLevel() const;

    Icon _icon;
    ColorSource _color;
    double _level = 0;
    QVariantAnimation _halo;
};

// A key combination in a key cap, followed by what it does: "Alt+Space" "готово".
class KeyHint final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kCapPaddingX = 6;
    static constexpr double kCapPaddingY = 2;
    static constexpr double kCapRadius = 5;
    static constexpr double kSpacing = 6;

    KeyHint(QString keys, QString description, QWidget* parent = nullptr);

    void setKeys(QString keys);
    void setDescription(QString description);
    const QString& keys() const { return _keys; }
    const QString& description() const { return _description; }
    // Where the key cap is drawn.
    QRectF capRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _keys;
    QString _description;
};

// A rounded surface around one child.
class Panel final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kRadius = 16;

    // Takes `child` over. Without `color` the panel is the scheme's surface.
    Panel(QWidget* child, QMargins padding, ColorSource color = {}, QWidget* parent = nullptr);

    QWidget* child() const { return _child; }
    void setColor(ColorSource color);
    // The fill of the current scheme and mode.
    Color fill() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> _child;
    ColorSource _color;
};

// The title of a group of settings, in capitals.
class SectionTitle final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kSpaceAbove = 8;
    static constexpr double kSpaceBelow = 12;
    static constexpr double kLetterSpacing = 1.1;

    explicit SectionTitle(QString text, QWidget* parent = nullptr);

    void setText(QString text);
    // As shown: in upper case.
    QString shownText() const { return _text.toUpper(); }
    // `AppText::label` with the title's wider letter spacing.
    static QFont font();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
};

// A setting that is on or off: title, optional explanation and a switch. A click anywhere on the
// row asks for the other value; the row shows what it is given and never changes it itself.
class ToggleRow final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr double kPadding = 12;
    static constexpr double kRadius = 12;
    static constexpr double kSwitchGap = 16;
    static constexpr double kSubtitleGap = 2;
    static constexpr QSizeF kTrackSize{52, 32};
    static constexpr double kTrackOutline = 2;
    static constexpr double kThumbOff = 16;
    static constexpr double kThumbOn = 24;
    static constexpr double kThumbPressed = 28;
    static constexpr int kThumbTransitionMs = 150;

    ToggleRow(QString title, std::optional<QString> subtitle, bool value,
              std::function<void(bool)> onChanged, QWidget* parent = nullptr);

    void setTitle(QString title);
    void setSubtitle(std::optional<QString> subtitle);
    // The thumb slides to the new position.
    void setValue(bool value);
    void setOnChanged(std::function<void(bool)> onChanged);

    QString title() const { return text(); }
    const std::optional<QString>& subtitle() const { return _subtitle; }
    bool value() const { return _value; }
    // Where the switch is drawn.
    QRectF switchRect() const;

    // The switch's colours in the current scheme and mode.
    static Color thumbColor(bool on);
    static Color trackColor(bool on);
    static Color trackOutlineColor();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double _thumbPosition() const;
    double _textWidth(double rowWidth) const;
    double _textHeight(double width) const;

    std::optional<QString> _subtitle;
    bool _value = false;
    std::function<void(bool)> _onChanged;
    QVariantAnimation _thumb; // 0 off to 1 on
    InkRipple _ripple{*this};
};

} // namespace voxate
