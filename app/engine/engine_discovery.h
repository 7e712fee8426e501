#pragma once

// Finding the engine: in each engine folder candidate, our own native engine program, or else a
// Python engine (`engine.py` beside an interpreter at one of the places this operating system's
// engines use). Plain file-system checks, free of Qt.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voxate {

enum class EngineKind {
    Native, // the engine program built with the application
    Python, // `engine.py` run by an interpreter: an engine a user brought
};

struct EngineLocation {
    EngineKind kind = EngineKind::Native;
    std::filesystem::path root;    // the engine folder, normalised; the working directory
    std::filesystem::path program; // full path of what is started: the engine or interpreter
    std::vector<std::u16string> arguments; // passed to the program as they are
    bool operator==(const EngineLocation&) const = default;
};

// The file name of the native engine on this operating system.
std::string_view nativeEngineName();

// The file name of a faster build of the native engine that this processor can run, when this
// system has one (Windows: the build for AVX2, FMA and F16C), or empty. Discovery starts it
// instead of the engine beside which it lies; it is never an engine folder's only program.
std::string_view fasterNativeEngineName();

// Whether the file at `path` can be started as a program: a regular file, and on systems with
// permission bits one this user may execute. A file that can't be examined can't be started.
bool isStartableFile(const std::filesystem::path& path);

// Interpreter paths relative to an engine folder, best first: a bundled runtime before a virtual
// environment, and on Windows the windowless interpreter before the console one.
std::span<const std::string_view> interpreterCandidates();

// Folders where an engine may lie, in the order they are tried: beside the executable in
// `engine`, in `engine` one level up, the executable's own folder, then the parent of the
// working directory and the working directory itself.
std::vector<std::filesystem::path>
engineFolderCandidates(const std::filesystem::path& executableDir,
                       const std::filesystem::path& workingDir);

// The engine in the first candidate folder that holds one; none when no folder does. Within a
// folder the native engine comes first (started without arguments), then `engine.py` with the
// best interpreter (started as `-u engine.py`). A folder that cannot be examined counts as not
// holding an engine.
std::optional<EngineLocation> findEngineRoot(const std::filesystem::path& executableDir,
                                             const std::filesystem::path& workingDir);

} // namespace voxate
