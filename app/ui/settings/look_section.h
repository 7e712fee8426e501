#pragma once

#include "app_state.h"
#include "theme/schemes.h"
#include "ui/icons.h"
#include "ui/settings/settings_controls.h"

#include <QAbstractButton>

#include <array>
#include <functional>

namespace voxate {

class SoftButton;

// A pill to choose one of a few looks: the mode ("Тёмная", "Светлая") or the voice indicator
// ("Полоски", "Частицы"). A click acts also when it is already chosen.
class ThemeChip final : public ChoiceButton {
    Q_OBJECT

public:
    static constexpr int kHeight = 36;
    static constexpr double kPaddingX = 14;
    static constexpr double kIconSize = 15;
    static constexpr double kIconGap = 8;

    ThemeChip(Icon icon, QString label, bool chosen, std::function<void()> onTap,
              QWidget* parent = nullptr);

    // The chip's colours in the current scheme and mode.
    static Color fill(bool chosen);
    static Color edge(bool chosen);
    static Color iconColor(bool chosen);
    static Color labelColor(bool chosen);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon _icon;
};

// A pill that previews one colour scheme: a swatch of the scheme's own gradient in a ring of its
// own accent, and its name; chosen, it is tinted in its own scheme, whatever scheme is current.
class SchemeChip final : public ChoiceButton {
    Q_OBJECT

public:
    static constexpr int kHeight = 36;
    static constexpr double kSwatch = 22;
    static constexpr double kRing = 2;
    static constexpr double kPaddingLeft = 7;
    static constexpr double kPaddingRight = 14;
    static constexpr double kGap = 8;

    SchemeChip(AppScheme scheme, bool chosen, std::function<void()> onTap,
               QWidget* parent = nullptr);

    AppScheme scheme() const { return _scheme; }

    // The chip's colours in the current mode.
    static Color fill(AppScheme scheme, bool chosen);
    static Color edge(AppScheme scheme, bool chosen);
    static Color labelColor(AppScheme scheme, bool chosen);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppScheme _scheme;
};

// The "Вид" section: light or dark mode, the voice indicator of the dictation panel, the colour
// scheme, and whether the dictation panel has a remembered place, with a way to forget it.
// Every choice applies at once and follows the state in place.
class LookSection final : public ScrollColumn {
    Q_OBJECT

public:
    explicit LookSection(AppState& state, QWidget* parent = nullptr);

    // Whether the configuration holds a remembered place for the panel.
    static bool hasPanelPlace(const Json& config);
    static QString panelPlaceText(bool remembered);

private:
    void _refresh();

    AppState& _state;
    ThemeChip* _dark = nullptr;
    ThemeChip* _light = nullptr;
    ThemeChip* _bars = nullptr;
    ThemeChip* _particles = nullptr;
    std::array<SchemeChip*, AppScheme::count> _schemes{};
    StyledText* _placeText = nullptr;
    SoftButton* _reset = nullptr;
};

} // namespace voxate
