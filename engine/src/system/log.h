// Diagnostics for the application's engine log: one line per message on stderr.
#pragma once

#include <string_view>

namespace voxate::engine {

enum class LogLevel { Info, Warning, Error };

// Thread-safe; a line is never interleaved with another.
void logLine(LogLevel level, std::string_view message);

inline void logInfo(std::string_view message) { logLine(LogLevel::Info, message); }
inline void logWarning(std::string_view message) { logLine(LogLevel::Warning, message); }
inline void logError(std::string_view message) { logLine(LogLevel::Error, message); }

} // namespace voxate::engine
