#pragma once

#include <QPointF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace voxate {

// One display as the system reports it. The visible area leaves out the taskbar; a system may
// not report it.
struct DisplayInfo {
    QSizeF size;
    std::optional<QPointF> visibleOrigin;
    std::optional<QSizeF> visibleSize;
};

// Where the displays and the mouse cursor are, in logical pixels.
class DisplayService {
public:
    virtual ~DisplayService() = default;

    virtual QPointF cursor() const = 0;
    virtual std::vector<DisplayInfo> displays() const = 0;
    virtual DisplayInfo primary() const = 0;
};

} // namespace voxate
