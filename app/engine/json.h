#pragma once

#include <nlohmann/json.hpp>

namespace voxate {

// Member order matters on the wire (`cmd` first) and in the replacements map, so every JSON
// value in the application keeps the order in which its members arrived.
using Json = nlohmann::ordered_json;

} // namespace voxate
