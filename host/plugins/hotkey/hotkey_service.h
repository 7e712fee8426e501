#pragma once

#include "platform/hotkey_service.h"

#include <memory>

namespace voxate {

// The system's global hotkeys, one implementation per system.
std::unique_ptr<HotkeyService> createHotkeyService();

} // namespace voxate
