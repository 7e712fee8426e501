#include "engine/engine_discovery.h"
#include "engine/engine_platform.h"

#include <array>

namespace voxate {

std::span<const std::string_view> interpreterCandidates() {
    static constexpr std::array<std::string_view, 4> paths = {
        "runtime/bin/python3",
        "runtime/bin/python",
        ".venv/bin/python3",
        ".venv/bin/python",
    };
    return paths;
}

int reportedExitCode(int code, bool crashed) {
    // A process ended by a signal reports the signal's number; show it negated, as shells and
    // most runtimes do, so that it can't be mistaken for an exit code of the engine's own.
    return crashed ? -code : code;
}

} // namespace voxate
