/*
 * Chooses the window's size and top-left corner for a panel mode, applies both through the window
 * service, and decides whether a drag produced a position worth saving. Showing sizes the window
 * first, then places it from the size read back, the saved position and a fresh reading of the
 * displays and cursor. A finished drag is checked against the dictation size and the same saved
 * position; the result is only returned, so storing it is left to the caller.
 */
#include "panel_placement.h"

#include "engine/engine_records.h"
#include "ui_log.h"

#include <QRectF>

#include <cmath>

namespace voxate {

namespace {

QString sizeText(QSizeF size) {
    return QStringLiteral("%1×%2")
        .arg(static_cast<qint64>(std::trunc(size.width())))
        .arg(static_cast<qint64>(std::trunc(size.height())));
}

// Placed by alignment (ax, ay), each between -1 and 1: the window's place within the visible
// area of the display under the cursor.
QPointF placeByAlignment(double ax, double ay, QSizeF window,
                         const PanelPlacement::Desktop& desktop) {
    DisplayInfo display = desktop.primary;
    // The first display whose rectangle holds the cursor wins; when none does, the primary display
    // chosen above stays.
    for (const DisplayInfo& candidate : desktop.displays) {
        const QRectF rect(candidate.visibleOrigin.value_or(QPointF()), candidate.size);
        if (rect.contains(desktop.cursor)) {
            display = candidate;
            break;
        }
    }
    const QSizeF area = display.visibleSize.value_or(display.size);
    const QPointF origin = display.visibleOrigin.value_or(QPointF());
    // Half the free space is scaled by 1 + alignment: -1 touches the left or top edge, 0 centres,
    // 1 touches the opposite edge. A 244-high window in a 1080-high area at -0.45 lands 418 × 0.55
    // = 229.9 below the area's top.
    return {origin.x() + (area.width() - window.width()) / 2 * (1 + ax),
            origin.y() + (area.height() - window.height()) / 2 * (1 + ay)};
}

} // namespace

QSizeF PanelPlacement::sizeFor(PanelMode mode) {
    switch (mode) {
    case PanelMode::dictation:
        return kDictationSize;
    case PanelMode::review:
        return kReviewSize;
    case PanelMode::settings:
        return kSettingsSize;
    }
    return kDictationSize;
}

std::optional<QPointF> PanelPlacement::savedPosition(const Json& config) {
    if (const auto position = config::panelPosition(config))
        return QPointF(position->x, position->y);
    return std::nullopt;
}

QPointF PanelPlacement::place(PanelMode mode, QSizeF size, const std::optional<QPointF>& saved,
                              const Desktop& desktop) {
    if (mode == PanelMode::dictation && saved)
        return *saved;
    return placeByAlignment(0, mode == PanelMode::dictation ? -0.45 : 0, size, desktop);
}

PanelPlacement::PanelPlacement(WindowService& window, DisplayService& displays)
    : _window(window)
    , _displays(displays) {}

PanelPlacement::Desktop PanelPlacement::_desktop() const {
    return {_displays.displays(), _displays.primary(), _displays.cursor()};
}

void PanelPlacement::show(PanelMode mode, bool activate, const Json& config) {
    _window.setSize(sizeFor(mode));
    // The size the window took, which is what it is placed by.
    _window.setPosition(place(mode, _window.size(), savedPosition(config), _desktop()));
    _window.show(activate);
    if (activate)
        _window.focus();
}

QString PanelPlacement::shownLine(PanelMode mode, bool activate) {
    // The size logged is the nominal one for the mode, not the one the window took.
    return QStringLiteral("панель показана: %1, %2, фокус=%3")
        .arg(toString(mode), sizeText(sizeFor(mode)),
             activate ? QStringLiteral("да") : QStringLiteral("нет"));
}

void PanelPlacement::hide() { _window.hide(); }

std::optional<QPointF> PanelPlacement::draggedTo(const Json& config) const {
    const QSizeF size = _window.size();
    // A difference of exactly 4 still passes: a width of 612 is accepted, 613 is not. The review
    // and settings sizes fall far outside, so their positions never replace the dictation panel's.
    if (std::abs(size.width() - kDictationSize.width()) > kSizeTolerance ||
        std::abs(size.height() - kDictationSize.height()) > kSizeTolerance) {
        UiLog::line(QStringLiteral("позицию не сохраняю: размер окна %1, ждали 608×244")
                        .arg(sizeText(size)));
        return std::nullopt;
    }
    const QPointF position = _window.position();
    const std::optional<QPointF> saved = savedPosition(config);
    // Exact comparison: QPointF's own is fuzzy, and a position moved by a hair is a new one.
    if (saved && saved->x() == position.x() && saved->y() == position.y())
        return std::nullopt;
    return position;
}

} // namespace voxate
