// config.json: one JSON object whose member order is kept as the app wrote it.
#pragma once

#include "protocol/event_writer.h"

#include <filesystem>
#include <mutex>

namespace voxate::engine {

class ConfigStore {
public:
    explicit ConfigStore(std::filesystem::path path);

    Json snapshot() const;
    // The value of `key`, null when absent.
    Json get(const std::string& key) const;
    // Switches are on unless set to exactly false.
    bool flag(const std::string& key) const;
    // Null removes a key, a new key goes last, a known one keeps its place; then the file is
    // written. Throws std::exception when it cannot be saved (the change stays in memory).
    void apply(const Json& patch);
    // Why the file could not be read at start, when it could not ("" otherwise): it is then
    // left as it is, never overwritten, and changes stay in memory.
    std::string unreadable() const;

private:
    Json load();

    std::filesystem::path _path;
    mutable std::mutex _lock;
    Json _values;
    std::string _unreadable;
};

} // namespace voxate::engine
