#include "engine/engine_discovery.h"
#include "engine/engine_platform.h"

#include <array>

namespace voxate {

std::span<const std::string_view> interpreterCandidates() {
    static constexpr std::array<std::string_view, 4> paths = {
        "runtime\\pythonw.exe",
        "runtime\\python.exe",
        ".venv\\Scripts\\pythonw.exe",
        ".venv\\Scripts\\python.exe",
    };
    return paths;
}

int reportedExitCode(int code, bool /*crashed*/) {
    // Windows has no signals: a crashed or terminated process still has a real exit code.
    return code;
}

} // namespace voxate
