#include "storage/history.h"

#include "storage/files.h"
#include "system/log.h"

#include <fstream>
#include <sqlite3.h>
#include <string_view>
#include <stdexcept>

namespace voxate::engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS history (id INTEGER PRIMARY KEY,"
                                " text TEXT NOT NULL, at REAL NOT NULL, audio_sec REAL NOT NULL)";

// RAII for a prepared statement.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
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
        const std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

} // namespace

void History::Closer::operator()(sqlite3* db) const { sqlite3_close(db); }

namespace {

// The wait for a file an outside reader holds: short at start, where it would hold up the
// engine; longer for a dictation, which the job thread stores.
constexpr int kOpenWaitMs = 250;
constexpr int kWriteWaitMs = 3000;

// A connection ready for use, or nullptr with the failing call's code.
sqlite3* openDatabase(const std::string& name, int& code) {
    sqlite3* raw = nullptr;
    code = sqlite3_open_v2(name.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
    if (code == SQLITE_OK) {
        sqlite3_busy_timeout(raw, kOpenWaitMs);
        code = sqlite3_exec(raw, kSchema, nullptr, nullptr, nullptr);
    }
    if (code == SQLITE_OK) {
        // Readers and the writer then never wait for each other; where the file system cannot
        // share its index (a network folder) the file stays as it was, which works as well.
        sqlite3_exec(raw, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(raw, kWriteWaitMs);
        return raw;
    }
    sqlite3_close(raw);
    return nullptr;
}

} // namespace

History::History(const fs::path& path)
    : _path(path) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    const std::lock_guard guard(_lock);
    reopen();
}

namespace {

// A file that is there but does not begin as a database does. Found before SQLite opens it,
// which would take a journal beside it for that file's and roll it back, or delete it.
bool isForeign(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    char header[16] = {};
    if (!file || !file.read(header, sizeof header))
        return file.is_open() && file.gcount() > 0;
    return std::string_view(header, sizeof header) != std::string_view("SQLite format 3\0", 16);
}

} // namespace

bool History::reopen() {
    if (_db)
        return true;
    int code = isForeign(_path) ? SQLITE_NOTADB : SQLITE_OK;
    if (code == SQLITE_OK)
        _db.reset(openDatabase(utf8Text(_path), code));
    if (!_db && (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)) {
        logError(utf8Text(_path.filename()) + " is damaged (" + sqlite3_errstr(code) +
                 "); kept as .bad, starting a new one");
        // Its journal goes with it: beside a new file it would be taken for the new file's.
        setAsideWith(_path, {"-journal", "-wal", "-shm"});
        _db.reset(openDatabase(utf8Text(_path), code));
    }
    if (_db) {
        if (_reported)
            logInfo("history file usable again");
        _reported = false;
        return true;
    }
    if (!_reported)
        logError(std::string("history file unusable for now (") + sqlite3_errstr(code) +
                 "); dictations kept until it can be opened");
    _reported = true;
    return false;
}

// The entries kept so far, oldest first, until one does not go in.
void History::store() {
    if (!reopen())
        return;
    std::size_t stored = 0;
    for (; stored < _pending.size(); ++stored) {
        const Entry& entry = _pending[stored];
        try {
            Statement insert(_db.get(), "INSERT INTO history (text, at, audio_sec) VALUES (?, ?, ?)");
            sqlite3_bind_text(insert.get(), 1, entry.text.data(),
                              static_cast<int>(entry.text.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(insert.get(), 2, entry.at);
            sqlite3_bind_double(insert.get(), 3, entry.audioSec);
            if (sqlite3_step(insert.get()) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(_db.get()));
        } catch (const std::exception& error) {
            logError(std::string("dictation kept to store later: ") + error.what());
            break;
        }
    }
    _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(stored));
}

void History::add(const std::string& text, double at, double audioSec) {
    const std::lock_guard guard(_lock);
    _pending.push_back({text, at, audioSec});
    store();
}

History::Recent History::recent(int limit) {
    const std::lock_guard guard(_lock);
    store();
    Recent recent{Json::array(), static_cast<long long>(_pending.size())};
    for (auto entry = _pending.rbegin(); entry != _pending.rend(); ++entry) {
        if (static_cast<int>(recent.entries.size()) >= limit)
            break;
        recent.entries.push_back(
            Json{{"text", entry->text}, {"at", entry->at}, {"audio_sec", entry->audioSec}});
    }
    if (!_db)
        return recent;
    const int rest = limit - static_cast<int>(recent.entries.size());
    Statement rows(_db.get(), "SELECT text, at, audio_sec FROM history ORDER BY id DESC LIMIT ?");
    sqlite3_bind_int(rows.get(), 1, std::max(rest, 0));
    int step = SQLITE_OK;
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 0));
        Json entry = Json::object();
        entry["text"] = std::string(text ? text : "");
        entry["at"] = sqlite3_column_double(rows.get(), 1);
        entry["audio_sec"] = sqlite3_column_double(rows.get(), 2);
        recent.entries.push_back(std::move(entry));
    }
    if (step != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(_db.get()));
    Statement count(_db.get(), "SELECT COUNT(*) FROM history");
    if (sqlite3_step(count.get()) != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(_db.get()));
    recent.total += sqlite3_column_int64(count.get(), 0);
    return recent;
}

void History::clear() {
    const std::lock_guard guard(_lock);
    _pending.clear();
    if (reopen())
        run(_db.get(), "DELETE FROM history");
}

} // namespace voxate::engine
