#pragma once

#include "platform/display_service.h"

namespace voxate {

// Displays and the cursor as Qt sees them, in logical pixels.
class QtDisplayService final : public DisplayService {
public:
    QPointF cursor() const override;
    std::vector<DisplayInfo> displays() const override;
    DisplayInfo primary() const override;
};

} // namespace voxate
