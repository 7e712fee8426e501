/*
 * Asks Qt afresh on each call and reduces a screen to its full size and the area that system bars
 * leave free.
 */
#include "qt_display_service.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace voxate {

namespace {

DisplayInfo describe(const QScreen* screen) {
    // Qt has no primary screen while none is connected.
    if (!screen)
        return {};
    const QRect visible = screen->availableGeometry();
    // With a 40-pixel bar atop a 1920x1080 screen: 1920x1080, (0, 40), 1920x1040.
    return {QSizeF(screen->geometry().size()), QPointF(visible.topLeft()), QSizeF(visible.size())};
}

} // namespace

QPointF QtDisplayService::cursor() const { return QCursor::pos(); }

std::vector<DisplayInfo> QtDisplayService::displays() const {
    std::vector<DisplayInfo> out;
    for (const QScreen* screen : QGuiApplication::screens())
        out.push_back(describe(screen));
    return out;
}

DisplayInfo QtDisplayService::primary() const { return describe(QGuiApplication::primaryScreen()); }

} // namespace voxate
