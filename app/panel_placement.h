#pragma once

#include "app_state_enums.h"
#include "engine/json.h"
#include "platform/display_service.h"
#include "platform/window_service.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace voxate {

// The size and place of the one window in each mode, and the window driven to them. Where the
// window goes is a pure function of the desktop, the window's size and the saved position of
// the dictation panel; the rest reads and drives the window service. The panel's mode and
// visibility are the state's: this class keeps nothing between calls.
class PanelPlacement final {
public:
    static constexpr QSizeF kDictationSize{608, 244};
    static constexpr QSizeF kReviewSize{700, 440};
    static constexpr QSizeF kSettingsSize{920, 660};
    // A dragged dictation panel whose size differs more than this is not remembered.
    static constexpr double kSizeTolerance = 4;

    // What the placement reads of the desktop, in logical pixels.
    struct Desktop {
        std::vector<DisplayInfo> displays;
        DisplayInfo primary;
        QPointF cursor;
    };

    static QSizeF sizeFor(PanelMode mode);
    // The dictation panel's saved position in `config`: both `panel_x` and `panel_y` numbers.
    static std::optional<QPointF> savedPosition(const Json& config);
    // The top-left corner of a window of `size` shown in `mode`: the dictation panel at its
    // saved position when there is one, else at its alignment on the display under the cursor.
    static QPointF place(PanelMode mode, QSizeF size, const std::optional<QPointF>& saved,
                         const Desktop& desktop);

    PanelPlacement(WindowService& window, DisplayService& displays);

    // Sizes and places the window for `mode` and shows it, with the keyboard focus when
    // `activate`. The caller logs `shownLine` once the screens have followed.
    void show(PanelMode mode, bool activate, const Json& config);
    static QString shownLine(PanelMode mode, bool activate);
    void hide();
    // Where a drag of the dictation panel ended, to be remembered: none when the window has
    // another size (the log says so) or is where `config` has it already.
    std::optional<QPointF> draggedTo(const Json& config) const;

private:
    Desktop _desktop() const;

    WindowService& _window;
    DisplayService& _displays;
};

} // namespace voxate
