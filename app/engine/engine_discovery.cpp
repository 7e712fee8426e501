/*
 * Looks for the engine in five folders in a fixed order and returns the first one that holds
 * something to start. Within a folder the native program wins over `engine.py`, but folder order
 * comes first: a Python engine in an earlier folder beats a native one in a later folder.
 */
#include "engine/engine_discovery.h"

#include <system_error>

namespace voxate {

namespace fs = std::filesystem;

namespace {

fs::path normalised(const fs::path& path) {
    fs::path out = path.lexically_normal();
    // "a/b/" and "a/b" are one folder; keep the form without the trailing separator.
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path())
        out = out.parent_path();
    return out;
}

// The error-code form makes a missing or unreadable path simply false instead of an exception.
bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

} // namespace

std::vector<fs::path> engineFolderCandidates(const fs::path& executableDir,
                                             const fs::path& workingDir) {
    // From /app/bin the first three are /app/bin/engine, /app/engine and /app/bin. Folders may
    // repeat, which only costs a second look.
    return {
        normalised(executableDir / "engine"),
        normalised(executableDir / ".." / "engine"),
        normalised(executableDir),
        normalised(workingDir / ".."),
        normalised(workingDir),
    };
}

std::optional<EngineLocation> findEngineRoot(const fs::path& executableDir,
                                             const fs::path& workingDir) {
    for (const fs::path& folder : engineFolderCandidates(executableDir, workingDir)) {
        const fs::path native = folder / fs::path(nativeEngineName());
        if (isStartableFile(native)) {
            const std::string_view faster = fasterNativeEngineName();
            // The faster program is considered only beside a startable ordinary one.
            if (!faster.empty() && isStartableFile(folder / fs::path(faster)))
                return EngineLocation{EngineKind::Native, folder, folder / fs::path(faster), {}};
            return EngineLocation{EngineKind::Native, folder, native, {}};
        }
        const fs::path script = folder / "engine.py";
        if (!isFile(script))
            continue;
        // A script with no interpreter in its folder doesn't end the search; the next folder is
        // tried.
        for (const std::string_view relative : interpreterCandidates()) {
            const fs::path interpreter = normalised(folder / fs::path(relative));
            if (isFile(interpreter))
                // Unbuffered, so that every line the engine prints reaches us at once.
                return EngineLocation{
                    EngineKind::Python, folder, interpreter, {u"-u", script.u16string()}};
        }
    }
    return std::nullopt;
}

} // namespace voxate
