// Past dictations in SQLite: one connection shared by the engine's threads under a lock.
#pragma once

#include "event_writer.h"

#include <filesystem>
#include <memory>
#include <mutex>

struct sqlite3;

namespace voxate::engine {

class History {
public:
    // A damaged file is set aside; a folder that cannot be written keeps the history in memory.
    explicit History(const std::filesystem::path& path);

    // Throws std::runtime_error.
    void add(const std::string& text, double at, double audioSec);
    struct Recent {
        Json entries;
        long long total = 0;
    };
    // The newest `limit` entries, newest first, and the count of all.
    Recent recent(int limit);
    void clear();

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    using Connection = std::unique_ptr<sqlite3, Closer>;

    std::mutex _lock;
    Connection _db;
};

} // namespace voxate::engine
