/*
 * Writes each message to stderr as one line with its level in front.
 */
#include "system/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace voxate::engine {

void logLine(LogLevel level, std::string_view message) {
    static std::mutex lock;
    const char* prefix = level == LogLevel::Info      ? "INFO "
                         : level == LogLevel::Warning ? "WARNING "
                                                      : "ERROR ";
    std::string line = prefix;
    line.append(message);
    line.push_back('\n');
    // The line is complete before the lock is taken, so threads wait only for the write and flush.
    const std::lock_guard guard(lock);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace voxate::engine
