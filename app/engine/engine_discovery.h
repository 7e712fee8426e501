#pragma once

// Finding the engine folder: a folder holding `engine.py` and a Python interpreter at one of the
// places this operating system's engines use. Plain file-system checks, free of Qt.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace voxate {

struct EngineLocation {
    std::filesystem::path root;        // the engine folder, normalised
    std::filesystem::path interpreter; // full path of the interpreter inside it
    bool operator==(const EngineLocation&) const = default;
};

// Interpreter paths relative to an engine folder, best first: a bundled runtime before a virtual
// environment, and on Windows the windowless interpreter before the console one.
std::span<const std::string_view> interpreterCandidates();

// Folders where an engine may lie, in the order they are tried: beside the executable in
// `engine`, in `engine` one level up, the executable's own folder, then the parent of the
// working directory and the working directory itself.
std::vector<std::filesystem::path>
engineFolderCandidates(const std::filesystem::path& executableDir,
                       const std::filesystem::path& workingDir);

// The first candidate folder that holds `engine.py` and an interpreter; none when no folder does.
// A folder that cannot be examined counts as not holding the files.
std::optional<EngineLocation> findEngineRoot(const std::filesystem::path& executableDir,
                                             const std::filesystem::path& workingDir);

} // namespace voxate
