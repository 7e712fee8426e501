/*
 * Stores dictations in one SQLite table and returns the newest of them. The constructor settles on
 * a connection: the file, a fresh file if the old one is damaged, or a database in memory. add(),
 * recent() and clear() then work the same on any of these, each holding _lock from start to end.
 * Statements are declared after the guard, so they are finalised before the lock is let go.
 */
#include "history.h"

#include "files.h"
#include "log.h"

#include <sqlite3.h>
#include <stdexcept>

namespace voxate::engine {

namespace fs = std::filesystem;

namespace {

// An INTEGER PRIMARY KEY is SQLite's rowid, which is normally one above the largest in use;
// recent() relies on it for newest first.
constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS history (id INTEGER PRIMARY KEY,"
                                " text TEXT NOT NULL, at REAL NOT NULL, audio_sec REAL NOT NULL)";

// RAII for a prepared statement.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        // On an error SQLite leaves the statement null, so there is nothing to free although the
        // destructor will not run.
        if (sqlite3_prepare_v2(db, sql, -1, &_statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(_statement); }
    sqlite3_stmt* get() const { return _statement; }

private:
    sqlite3_stmt* _statement = nullptr;
};

void run(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied before the message is freed; SQLite may also have set none, and then the
        // connection's own text is used.
        const std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

} // namespace

// sqlite3_close() refuses while statements are open, so no Statement may outlive the connection.
void History::Closer::operator()(sqlite3* db) const { sqlite3_close(db); }

History::History(const fs::path& path) {
    auto open = [](const std::string& name, int& code) {
        sqlite3* raw = nullptr;
        code = sqlite3_open_v2(name.c_str(), &raw,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                               nullptr);
        // SQLite usually hands back a handle even when opening fails, so it is owned before the
        // code is checked.
        Connection db(raw);
        // SQLite reads the file lazily: damage often shows only at this first statement, not at
        // opening.
        if (code == SQLITE_OK)
            code = sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr);
        if (code != SQLITE_OK)
            db.reset();
        return db;
    };
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    int code = SQLITE_OK;
    if (!error) {
        _db = open(utf8Text(path), code);
        if (_db)
            return;
        // Only these two codes move the file away. Others, such as a refused permission, leave it
        // untouched and lead to memory. The failed connection is already closed by now, which
        // Windows needs before a file can be renamed.
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
            logError(utf8Text(path.filename()) + " is damaged (" + sqlite3_errstr(code) +
                     "); kept as .bad, starting a new one");
            setAside(path);
            // Overwrites `code`, so the message below gives the reason of the latest attempt.
            _db = open(utf8Text(path), code);
            if (_db)
                return;
        }
    }
    logError(std::string("history kept in memory only: ") +
             (error ? error.message() : sqlite3_errstr(code)));
    // Even this may fail and leave _db null, which is why each method checks it.
    _db = open(":memory:", code);
}

void History::add(const std::string& text, double at, double audioSec) {
    const std::lock_guard guard(_lock);
    // Throws where recent() and clear() quietly do nothing, so the caller learns that the text was
    // not kept.
    if (!_db)
        throw std::runtime_error("no history database");
    Statement insert(_db.get(), "INSERT INTO history (text, at, audio_sec) VALUES (?, ?, ?)");
    // The length is given, so no terminator is needed, and SQLITE_TRANSIENT makes SQLite take its
    // own copy.
    sqlite3_bind_text(insert.get(), 1, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_double(insert.get(), 2, at);
    sqlite3_bind_double(insert.get(), 3, audioSec);
    if (sqlite3_step(insert.get()) != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(_db.get()));
}

History::Recent History::recent(int limit) {
    const std::lock_guard guard(_lock);
    Recent recent{Json::array(), 0};
    if (!_db)
        return recent;
    Statement rows(_db.get(), "SELECT text, at, audio_sec FROM history ORDER BY id DESC LIMIT ?");
    // SQLite takes a negative limit as no limit; zero returns no entries, but the total is still
    // counted.
    sqlite3_bind_int(rows.get(), 1, limit);
    while (sqlite3_step(rows.get()) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 0));
        Json entry = Json::object();
        // Copied at once, because the column's pointer is good only until the next step.
        entry["text"] = std::string(text ? text : "");
        entry["at"] = sqlite3_column_double(rows.get(), 1);
        entry["audio_sec"] = sqlite3_column_double(rows.get(), 2);
        recent.entries.push_back(std::move(entry));
    }
    Statement count(_db.get(), "SELECT COUNT(*) FROM history");
    if (sqlite3_step(count.get()) == SQLITE_ROW)
        recent.total = sqlite3_column_int64(count.get(), 0);
    return recent;
}

void History::clear() {
    const std::lock_guard guard(_lock);
    if (_db)
        run(_db.get(), "DELETE FROM history");
}

} // namespace voxate::engine
