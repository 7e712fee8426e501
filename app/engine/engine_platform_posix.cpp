#include "engine/engine_discovery.h"
#include "engine/engine_platform.h"

#include <array>
#include <system_error>

#include <unistd.h>

namespace voxate {

std::string_view nativeEngineName() { return "voxate-engine"; }

// One build for every processor: the Linux engine's whisper.cpp is built for AVX2.
std::string_view fasterNativeEngineName() { return {}; }

bool isStartableFile(const std::filesystem::path& path) {
    std::error_code error;
    // The system's own test of this user's right to execute it, whoever owns the file.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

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
