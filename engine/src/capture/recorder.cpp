/*
 * Ties a backend's device names to the numeric index the app sees: entry() publishes
 * stableIndex(name), and pick() recomputes it for each choice to find the device again.
 */
#include "capture/recorder.h"

#include "system/log.h"

namespace voxate::engine {

Json DeviceChoice::entry() const {
    Json entry = Json::object();
    entry["name"] = title;
    entry["index"] = stableIndex(name);
    entry["default"] = isDefault;
    return entry;
}

std::optional<DeviceChoice> pick(const std::vector<DeviceChoice>& choices,
                                 std::optional<std::int64_t> index) {
    if (!index)
        return std::nullopt;
    // If two names share an index, the earlier choice wins.
    for (const DeviceChoice& choice : choices)
        if (stableIndex(choice.name) == *index)
            return choice;
    logWarning("input device " + std::to_string(*index) +
               " is not connected; recording from the default");
    // Same result as for no index; only the log tells the two apart.
    return std::nullopt;
}

} // namespace voxate::engine
