#include "engine/engine_discovery.h"
#include "engine/engine_platform.h"

#include <array>
#include <system_error>

namespace voxate {

std::string_view nativeEngineName() { return "voxate-engine.exe"; }

std::string_view fasterNativeEngineName() {
    // The AVX2 build dies at its first vector instruction on a processor without it. GCC's check
    // reads CPUID, and for AVX also whether the system saves the vector registers (XGETBV).
#if defined(__GNUC__)
    __builtin_cpu_init();
    const bool runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                      __builtin_cpu_supports("f16c");
#else
    const bool runs = false; // another compiler: the build for any processor, always safe
#endif
    return runs ? "voxate-engine-avx2.exe" : "";
}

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
