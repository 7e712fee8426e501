#pragma once

#include <QPointF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace voxate {

// One display as the system reports it. The visible area leaves out the taskbar; a system may
// not report it.
struct Display {
    QSizeF size;
    std::optional<QPointF> visibleOrigin;
    std::optional<QSizeF> visibleSize;
};

// Where the displays and the mouse cursor are, in logical pixels.
class DisplayService {
public:
    virtual ~DisplayService() = default;

    virtual QPointF cursor() const = 0;
    virtual std::vector<Display> displays() const = 0;
    virtual Display primary() const = 0;
};

} // namespace voxate
