#include "models/model_files.h"

#include "models/sha256.h"
#include "storage/files.h"
#include "system/log.h"
#include "system/platform.h"

#include <chrono>
#include <fstream>
#include <limits>
#include <set>

namespace voxate::engine {

namespace fs = std::filesystem;

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// Longer addresses are no mirror's, and none is worth reading.
constexpr std::size_t kLongestUrl = 8192;
// No model is a terabyte: a larger size is a mistake or a trap, and sums of sizes stay far from
// overflowing.
constexpr std::int64_t kLargestModel = std::int64_t(1) << 40;
constexpr std::size_t kReadChunk = 1 << 20;

std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// CON, NUL, COM1… name devices on Windows in every folder, with any extension ("nul.txt").
bool isWindowsDevice(const std::string& name) {
    std::string stem = folded(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" ||
        stem == "conout$")
        return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
           stem[3] >= '0' && stem[3] <= '9';
}

// A name that stays inside its folder on every system we run on; Windows drops trailing dots
// and spaces, so ".. " would be ".." there, and "c:x" names a drive.
bool isPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ' ||
        isWindowsDevice(name))
        return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32)
            return false;
    return true;
}

bool isDigits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// scheme://[user@]host[:port][/?#rest], read by hand: a regular expression recurses once per
// character and overflows the stack on a long address.
bool isHttpUrl(const std::string& url) {
    if (url.size() > kLongestUrl || !isHttpAddress(url))
        return false;
    for (const char c : url)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return false;
    const std::size_t start = url.find("://") + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    std::string_view authority(url.data() + start, end - start);
    if (const auto at = authority.find('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || close == 1)
            return false;
        for (const char c : authority.substr(1, close - 1))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        authority.remove_prefix(close + 1);
        if (!authority.empty() && !authority.starts_with(':'))
            return false;
        port = authority.empty() ? authority : authority.substr(1);
    } else {
        const auto colon = authority.find(':');
        const std::string_view host = authority.substr(0, colon);
        if (host.empty() || host.find_first_of("@[]") != std::string_view::npos)
            return false;
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    }
    return isDigits(port);
}

bool isSha256(const std::string& text) {
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

void checkCancelled(const std::atomic<bool>& cancelled) {
    if (cancelled.load())
        throw DownloadCancelled();
}

class Progress {
public:
    Progress(std::int64_t total, std::int64_t done,
             const std::function<void(std::int64_t, std::int64_t)>& report)
        : total(total)
        , done(done)
        , _report(report) {}

    void add(std::int64_t count) {
        done += count;
        if (done < total && std::chrono::steady_clock::now() - _last >= kProgressInterval)
            report();
    }
    void rewind(std::int64_t count) { done -= count; }
    void report() {
        _last = std::chrono::steady_clock::now();
        _report(done, total);
    }

    std::int64_t total;
    std::int64_t done;

private:
    const std::function<void(std::int64_t, std::int64_t)>& _report;
    std::chrono::steady_clock::time_point _last{};
};

std::int64_t usableBytes(const fs::path& partial, std::int64_t size) {
    std::error_code error;
    const auto have = fs::file_size(partial, error);
    if (error)
        return 0;
    return static_cast<std::int64_t>(have) <= size ? static_cast<std::int64_t>(have) : 0;
}

std::string serverSaid(int status, const std::string& reason) {
    std::string text = "Сервер ответил " + std::to_string(status) + " " + reason;
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::optional<std::int64_t> number(std::string_view digits) {
    if (digits.empty() || digits.size() > 18 || !isDigits(digits))
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// "bytes START-END/TOTAL": the start and the total (-1 for "*"), or nullopt. Read by hand, and
// only a header of a sane length: a regular expression overflows the stack on a long one.
std::optional<std::pair<std::int64_t, std::int64_t>> contentRange(const std::string& header) {
    if (header.size() > 200 || !header.starts_with("bytes"))
        return std::nullopt;
    std::string_view rest(header);
    rest.remove_prefix(5);
    const auto spaces = rest.find_first_not_of(" \t");
    if (spaces == 0 || spaces == std::string_view::npos)
        return std::nullopt;
    rest.remove_prefix(spaces);
    const auto dash = rest.find('-');
    const auto slash = rest.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = number(rest.substr(0, dash));
    const auto last = number(rest.substr(dash + 1, slash - dash - 1));
    const std::string_view totalText = rest.substr(slash + 1);
    const auto total = totalText == "*" ? std::optional<std::int64_t>(-1) : number(totalText);
    if (!first || !last || !total)
        return std::nullopt;
    return std::make_pair(*first, *total);
}

// What the disk holds of a staged file, read back in pieces: its size and SHA-256. Throws
// std::system_error when it cannot be read.
std::pair<std::int64_t, std::string> readBack(const fs::path& path,
                                              const std::atomic<bool>& cancelled) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::system_error(std::make_error_code(std::errc::io_error), "read back");
    Sha256 digest;
    std::vector<char> chunk(kReadChunk);
    std::int64_t size = 0;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        digest.update(chunk.data(), static_cast<std::size_t>(in.gcount()));
        size += in.gcount();
        checkCancelled(cancelled);
    }
    if (in.bad())
        throw std::system_error(std::make_error_code(std::errc::io_error), "read back");
    return {size, digest.hexDigest()};
}

std::string megabytes(std::uintmax_t bytes) {
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " МБ";
}

// One GET of one file, appended to the staged copy as it arrives.
class FileReceiver : public HttpReceiver {
public:
    FileReceiver(const RemoteFile& file, const fs::path& partial, std::int64_t offset,
                 Progress& progress, const std::atomic<bool>& cancelled)
        : _file(file)
        , _partial(partial)
        , _offset(offset)
        , _progress(progress)
        , _cancelled(cancelled) {}

    bool head(const HttpHead& head) override {
        _status = head.status;
        _reason = head.reason;
        if (head.status == 200) {
            _start = 0;
        } else if (head.status == 206 && _offset > 0) {
            const auto range = contentRange(head.contentRange);
            if (!range || range->first != _offset) {
                _wrongPart = true;
                return false;
            }
            _start = _offset;
        } else {
            return false;
        }
        if (_start < _offset) {
            logWarning(_file.name + ": the server sent the whole file; starting over");
            _progress.rewind(_offset);
        }
        std::optional<std::int64_t> announced;
        if (head.status == 206) {
            const auto range = contentRange(head.contentRange);
            if (range && range->second >= 0)
                announced = range->second;
        } else if (head.contentLength) {
            announced = static_cast<std::int64_t>(*head.contentLength);
        }
        if (announced && *announced != _file.size) {
            _sizeMismatch = *announced;
            return false;
        }
        try {
            _out.emplace(_partial, _start == 0);
        } catch (const std::system_error& error) {
            _writeError = error.code();
            return false;
        }
        _received = _start;
        _accepted = true;
        return true;
    }

    bool body(const char* data, std::size_t size) override {
        const auto count = static_cast<std::int64_t>(size);
        const std::int64_t useful =
            std::max<std::int64_t>(0, std::min(count, _file.size - _received));
        try {
            _out->write(data, static_cast<std::size_t>(useful));
        } catch (const std::system_error& error) {
            _writeError = error.code();
            return false;
        }
        _received += count;
        _progress.add(useful);
        // One byte past the size is enough to know the file is too long.
        return _received <= _file.size && !_cancelled.load();
    }

    bool cancelled() const override { return _cancelled.load(); }

    // Every byte on the disk, or the failure that kept it from there (a full disk often shows
    // only at the flush).
    void close() {
        if (!_out)
            return;
        try {
            _out->finish();
        } catch (const std::system_error& error) {
            if (!_writeError)
                _writeError = error.code();
        }
        _out.reset();
    }

    int _status = 0;
    std::string _reason;
    bool _accepted = false;
    bool _wrongPart = false;
    std::error_code _writeError;
    std::optional<std::int64_t> _sizeMismatch;
    std::int64_t _received = 0;

private:
    const RemoteFile& _file;
    const fs::path& _partial;
    std::int64_t _offset;
    std::int64_t _start = 0;
    Progress& _progress;
    const std::atomic<bool>& _cancelled;
    std::optional<OutputFile> _out;
};

std::string diskFailure(const std::error_code& error) {
    return "Не удалось сохранить файлы модели: запись на диск не удалась (" + error.message() + ")";
}

// The checksum is taken over what the disk gives back, not over what the network sent: a
// write that the disk lost shows here.
void fetchFile(HttpClient& http, const RemoteFile& file, const fs::path& partial,
               Progress& progress, const std::atomic<bool>& cancelled,
               std::chrono::seconds timeout) {
    std::int64_t offset = usableBytes(partial, file.size);
    std::error_code ignored;
    if (offset == 0) {
        fs::remove(partial, ignored);
    } else if (offset == file.size) {
        if (readBack(partial, cancelled) == std::make_pair(file.size, file.sha256)) {
            syncFile(partial);
            return;
        }
        logWarning(file.name + ": staged copy fails its checksum; fetching it again");
        progress.rewind(offset);
        offset = 0;
        fs::remove(partial, ignored);
    }
    if (offset > 0)
        logInfo(file.name + ": resuming at byte " + std::to_string(offset));
    for (int attempt = 0;; ++attempt) {
        FileReceiver receiver(file, partial, offset, progress, cancelled);
        try {
            http.get(file.url, static_cast<std::uint64_t>(offset), timeout, receiver);
        } catch (const HttpError& error) {
            receiver.close();
            checkCancelled(cancelled);
            if (receiver._writeError)
                throw DownloadError(diskFailure(receiver._writeError));
            throw DownloadError(error.what());
        }
        receiver.close();
        if (receiver._wrongPart && attempt == 0) {
            logWarning(file.url + ": the server sent another part than asked; starting over");
            progress.rewind(offset);
            offset = 0;
            continue;
        }
        checkCancelled(cancelled);
        if (receiver._writeError)
            throw DownloadError(diskFailure(receiver._writeError));
        if (receiver._sizeMismatch) {
            fs::remove(partial, ignored);
            throw DownloadError("Файл «" + file.name + "» повреждён: размер не совпал (ожидалось " +
                                std::to_string(file.size) + " Б, на сервере " +
                                std::to_string(*receiver._sizeMismatch) + " Б)");
        }
        if (!receiver._accepted)
            throw DownloadError(serverSaid(receiver._status, receiver._reason));
        const std::int64_t received = receiver._received;
        if (received < file.size)
            throw DownloadError("Загрузка прервалась: соединение закрылось раньше времени, файл «" +
                                file.name + "» получен не полностью");
        if (received > file.size) {
            fs::remove(partial, ignored);
            throw DownloadError("Файл «" + file.name + "» повреждён: размер не совпал (ожидалось " +
                                std::to_string(file.size) + " Б, сервер прислал больше)");
        }
        const auto [stored, digest] = readBack(partial, cancelled);
        if (stored != file.size) {
            fs::remove(partial, ignored);
            logWarning(file.name + ": " + std::to_string(stored) + " bytes on disk of " +
                       std::to_string(file.size) + "; staged copy deleted");
            throw DownloadError(diskFailure(std::make_error_code(std::errc::no_space_on_device)));
        }
        if (digest != file.sha256) {
            fs::remove(partial, ignored);
            logWarning(file.name + ": checksum mismatch; staged copy deleted");
            throw DownloadError("Файл «" + file.name + "» повреждён: контрольная сумма не совпала");
        }
        return;
    }
}

void removeAll(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error)
        throw fs::filesystem_error("remove", path, error);
}

// The new folder takes the target's place in one rename; an older model waits aside until
// that succeeded and comes back if it didn't.
void install(const fs::path& staging, const fs::path& target) {
    syncFolder(staging);
    fs::path old = target;
    old += ".old";
    removeAll(old);
    const bool hadOld = fs::exists(fs::symlink_status(target));
    if (hadOld)
        fs::rename(target, old);
    try {
        fs::rename(staging, target);
    } catch (const fs::filesystem_error&) {
        if (hadOld) {
            std::error_code error;
            fs::rename(old, target, error);
            if (error)
                logError("could not put " + utf8Text(target.filename()) +
                         " back: " + error.message());
        }
        throw;
    }
    syncFolder(target.parent_path());
    if (hadOld) {
        std::error_code error;
        fs::remove_all(old, error);
        if (error)
            logWarning("could not remove " + utf8Text(old.filename()) + ": " + error.message());
    }
}

std::string describe(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return system->code().message();
    return error.what();
}

} // namespace

bool isPlainId(const std::string& id) {
    if (id.empty() || id.size() > 64 || id.back() == '.' || isWindowsDevice(id))
        return false;
    if (!((id[0] >= 'a' && id[0] <= 'z') || (id[0] >= '0' && id[0] <= '9')))
        return false;
    for (const char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    // The names the store keeps beside a model folder.
    for (const char* suffix : {".part", ".old", ".rev", ".tmp", ".lock"})
        if (id.ends_with(suffix))
            return false;
    return true;
}

void checkFiles(const std::vector<RemoteFile>& files) {
    if (files.empty())
        throw DownloadError("В описании модели нет ни одного файла");
    std::set<std::string> seen;
    std::int64_t total = 0;
    for (const RemoteFile& file : files) {
        if (!isPlainName(file.name))
            throw DownloadError("Недопустимое имя файла модели: «" + file.name + "»");
        // Folded, as on Windows and macOS "Model.bin" and "model.bin" are one file.
        if (folded(file.name) == kRevisionName)
            throw DownloadError("Недопустимое имя файла модели: «" + file.name + "»");
        if (!seen.insert(folded(file.name)).second)
            throw DownloadError("Файл «" + file.name + "» указан в модели дважды");
        if (!isHttpUrl(file.url))
            throw DownloadError("Недопустимый адрес файла «" + file.name + "»: " + file.url);
        if (file.size < 0 || file.size > kLargestModel - total)
            throw DownloadError("Неверный размер файла «" + file.name +
                                "»: " + std::to_string(file.size));
        total += file.size;
        if (!isSha256(file.sha256))
            throw DownloadError("Неверная контрольная сумма файла «" + file.name + "»");
    }
}

void fetchModel(HttpClient& http, const std::vector<RemoteFile>& files, const fs::path& target,
                const std::string& revision,
                const std::function<void(std::int64_t, std::int64_t)>& progressReport,
                const std::atomic<bool>& cancelled, std::chrono::seconds timeout,
                const std::function<void(const fs::path&)>& prepare) {
    checkFiles(files);
    fs::path staging = target;
    staging += ".part";
    std::int64_t total = 0;
    for (const RemoteFile& file : files)
        total += file.size;
    std::optional<Progress> progress;
    try {
        fs::create_directories(staging);
        std::int64_t staged = 0;
        for (const RemoteFile& file : files)
            staged += usableBytes(staging / utf8Path(file.name), file.size);
        // Refused before anything is fetched, rather than failing on a full disk later.
        std::error_code spaceError;
        const fs::space_info space = fs::space(staging, spaceError);
        if (!spaceError && space.available < static_cast<std::uintmax_t>(total - staged))
            throw DownloadError("Недостаточно места на диске: нужно " + megabytes(total - staged) +
                                ", свободно " + megabytes(space.available));
        progress.emplace(total, staged, progressReport);
        logInfo("fetching " + utf8Text(target.filename()) + ": " + std::to_string(files.size()) +
                " file(s), " + std::to_string(total) + " bytes, " + std::to_string(staged) +
                " staged already");
        progress->report();
        for (const RemoteFile& file : files) {
            checkCancelled(cancelled);
            fetchFile(http, file, staging / utf8Path(file.name), *progress, cancelled, timeout);
        }
        std::set<std::string> names;
        for (const RemoteFile& file : files)
            names.insert(folded(file.name));
        for (const auto& entry : fs::directory_iterator(staging)) {
            if (!names.contains(folded(utf8Text(entry.path().filename())))) {
                logInfo("dropping stray " + utf8Text(entry.path().filename()));
                removeAll(entry.path());
            }
        }
        if (prepare)
            prepare(staging);
        writeDurably(staging / kRevisionName, revision);
    } catch (const DownloadError&) {
        std::error_code ignored;
        fs::remove(staging, ignored); // only when empty: a later attempt resumes from it
        throw;
    } catch (const std::exception& error) {
        throw DownloadError("Не удалось сохранить файлы модели: " + describe(error));
    }
    try {
        install(staging, target);
    } catch (const std::exception& error) {
        throw DownloadError("Не удалось установить модель: " + describe(error));
    }
    logInfo("installed " + utf8Text(target.filename()));
    progress->report();
}

} // namespace voxate::engine
