#include "engine/engine_discovery.h"
#include "engine/engine_platform.h"

#include <array>
#include <system_error>

namespace voxate {

std::string_view nativeEngineName() { return "voxate-engine.exe"; }

bool isStartableFile(const std::filesystem::path& path) {
    // Windows has no execute bit: the name's extension is what makes a file a program.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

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
