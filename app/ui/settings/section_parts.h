#pragma once

// Small controls of the models, history and replacements sections: a tag, a language chip, a
// round icon button, and the helper that lets a section follow the state. Every colour is asked for
// at paint time.

#include "theme/app_colors.h"
#include "ui/control_paint.h"
#include "ui/icon_button.h"
#include "ui/icons.h"
#include "ui/settings/settings_controls.h"
#include "ui/widgets.h"

#include <QAbstractButton>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace voxate::sections {

// A short caption on a tint of its own colour.
class Tag final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kRadius = 4;
    static constexpr double kPaddingX = 6;
    static constexpr double kPaddingY = 1;
    static constexpr double kFillAlpha = 0.12;

    Tag(QString text, ColorSource color, QWidget* parent = nullptr);

    const QString& text() const { return _text; }
    Color color() const { return _color(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    ColorSource _color;
};

// A pill-shaped choice; the chosen one is tinted with the accent. The change of look moves over
// 200 ms.
class LanguageChip final : public ChoiceButton {
    Q_OBJECT

public:
    static constexpr double kPaddingX = 12;
    static constexpr double kPaddingY = 5;
    static constexpr double kEdgeAlpha = 0.4;
    static constexpr int kTransitionMs = 200;

    LanguageChip(QString label, bool chosen, std::function<void()> onTap,
                 QWidget* parent = nullptr);

    // The look of either state in the current scheme and mode.
    static Color fillFor(bool chosen);
    static Color edgeFor(bool chosen);
    static Color textFor(bool chosen);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The round icon button of a settings card: a 14-px icon in a 28-px circle, on the Tab chain
// but never taking the focus from a field by a click.
IconButton* cardButton(Icon icon, const QString& tooltip, std::function<void()> onTap,
                       ColorSource color = AppColors::textSec);

// `widget` with `top` pixels of space above it, and `left` before it, in one box that shows and
// hides with it.
QWidget* spaced(QWidget* widget, int top, int left = 0, QWidget* parent = nullptr);

// Folds the state's notifications into one refresh after the current event. An action run from
// a click may notify from inside that click, and the refresh may replace the very control that
// was clicked; a burst of events costs one refresh.
class RefreshLater final : public QObject {
    Q_OBJECT

public:
    RefreshLater(std::function<void()> refresh, QObject* parent);

    void request();
    bool pending() const { return _pending; }

private:
    std::function<void()> _refresh;
    bool _pending = false;
};

} // namespace voxate::sections
