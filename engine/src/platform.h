// The few things the engine needs from the operating system beyond the C++ library; one
// implementation per system (platform_posix.cpp, later platform_windows.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace voxate::engine {

// The folder of the running executable.
std::filesystem::path executableFolder();
// Whether files can be created in `folder` by this user.
bool isWritable(const std::filesystem::path& folder);
// The user's data folder: $XDG_DATA_HOME or ~/.local/share; %LOCALAPPDATA% on Windows.
std::filesystem::path userDataHome();
// An environment variable; nullopt when unset.
std::optional<std::string> environment(const char* name);
// Writes `data` to `path` and makes it durable before returning. Throws std::system_error.
void writeDurably(const std::filesystem::path& path, const std::string& data);
// Prepares the standard streams for JSON lines: binary where the system distinguishes, and a
// closed stdout reported as a failed write.
void useBinaryStdio();
// The system's description of an OS error number, e.g. "Connection refused".
std::string describeSystemError(int code);

} // namespace voxate::engine
