// Past dictations in SQLite: one connection shared by the engine's threads under a lock. The
// file may be shared for a moment with an outside reader (a backup tool): a busy file is waited
// for, and what it could not take yet is kept and stored with the next dictation.
#pragma once

#include "protocol/event_writer.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

struct sqlite3;

namespace voxate::engine {

class History {
public:
    // A damaged file is set aside with its journal; a file that cannot be opened now (locked,
    // or a folder that cannot be written) is tried again at each use, its entries kept in
    // memory meanwhile.
    explicit History(const std::filesystem::path& path);

    void add(const std::string& text, double at, double audioSec);
    struct Recent {
        Json entries;
        long long total = 0;
    };
    // The newest `limit` entries, newest first, and the count of all. Throws
    // std::runtime_error when the file cannot be read.
    Recent recent(int limit);
    // Throws std::runtime_error.
    void clear();

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    using Connection = std::unique_ptr<sqlite3, Closer>;
    struct Entry {
        std::string text;
        double at;
        double audioSec;
    };

    // Callers hold _lock.
    bool reopen();
    void store();

    std::mutex _lock;
    std::filesystem::path _path;
    Connection _db;
    std::vector<Entry> _pending; // oldest first: not stored yet
    bool _reported = false;      // the file's trouble was logged
};

} // namespace voxate::engine
