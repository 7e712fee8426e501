/*
 * Downloads the files of a model into a staging folder beside the target, checks them and swaps
 * the finished folder into place. fetchModel drives it: checkFiles vets the list, fetchFile gets
 * one file at a time through a FileReceiver, the caller's prepare hook may work on the staged
 * folder, and install does the renames. One Progress is shared by the files, and a Sha256 runs
 * along with the bytes of each; both must be wound back whenever a file starts over. Broken-off
 * files stay staged for a later call to resume, while a wrong size or checksum deletes the staged
 * copy.
 */
#include "model_files.h"

#include "files.h"
#include "log.h"
#include "platform.h"
#include "sha256.h"

#include <chrono>
#include <fstream>
#include <regex>
#include <set>

namespace voxate::engine {

namespace fs = std::filesystem;

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Works byte by byte. The cast to unsigned char matters: a UTF-8 byte above 127 is negative where
// char is signed, and tolower is undefined for such values.
std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A name that stays inside its folder on every system we run on; Windows drops trailing dots
// and spaces, so ".. " would be ".." there, and "c:x" names a drive.
bool isPlainName(const std::string& name) {
    // An empty name or "." would mean the staging folder itself, and ".." the folder above it.
    if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ')
        return false;
    // Backslash and colon are refused on every system, so a list is judged alike everywhere. Bytes
    // from 128 up pass, which lets UTF-8 names through; the cast keeps them from counting as below
    // 32.
    for (const char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32)
            return false;
    return true;
}

// Wants http or https in either case, an optional user part before "@", a host that is not empty
// (an IPv6 address in brackets counts), an optional port, and then nothing or a path, query or
// fragment. The whole string must match, so text before the scheme fails too. The pattern is built
// once, on the first call.
bool isHttpUrl(const std::string& url) {
    static const std::regex pattern(
        R"(^(https?)://([^/?#@]*@)?(\[[0-9A-Fa-f:.]+\]|[^/?#:@\[\]]+)(:(\d*))?([/?#].*)?$)",
        std::regex::icase);
    return std::regex_match(url, pattern);
}

// Lower case only, since fetchFile compares this text with hexDigest() character by character.
// parseEntry lowers a catalogue's checksum before it calls checkFiles.
bool isSha256(const std::string& text) {
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Turns the shared flag into an exception, so that a stop asked for on another thread unwinds the
// download at the next place that checks.
void checkCancelled(const std::atomic<bool>& cancelled) {
    if (cancelled.load())
        throw DownloadCancelled();
}

// Counts the bytes of a model's files together, so the listener sees one running figure. The
// report function is held by reference and must outlive the object.
class Progress {
public:
    Progress(std::int64_t total, std::int64_t done,
             const std::function<void(std::int64_t, std::int64_t)>& report)
        : total(total)
        , done(done)
        , _report(report) {}

    // Reports at most once per kProgressInterval and stays silent when the count reaches the
    // total: fetchModel sends that last figure itself, once the model is installed.
    void add(std::int64_t count) {
        done += count;
        if (done < total && std::chrono::steady_clock::now() - _last >= kProgressInterval)
            report();
    }
    // Takes back bytes that will be fetched again; without it done would run past total. If 400 of
    // 1000 bytes were staged and the server sends the whole file, done drops to 0 before add()
    // counts the 1000.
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

// How much of a staged file can be kept. A missing file gives 0, and so does one longer than
// listed, which can't be the beginning of the right file: for size 1000, 400 gives 400, 1000 gives
// 1000 and 1200 gives 0. fetchModel and fetchFile both ask here, so the starting progress agrees
// with the offsets resumed from.
std::int64_t usableBytes(const fs::path& partial, std::int64_t size) {
    std::error_code error;
    const auto have = fs::file_size(partial, error);
    if (error)
        return 0;
    return static_cast<std::int64_t>(have) <= size ? static_cast<std::int64_t>(have) : 0;
}

// An empty reason would leave a space at the end, which the loop cuts off.
std::string serverSaid(int status, const std::string& reason) {
    std::string text = "Сервер ответил " + std::to_string(status) + " " + reason;
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// "bytes START-END/TOTAL": the start and the total (-1 for "*"), or nullopt.
std::optional<std::pair<std::int64_t, std::int64_t>> contentRange(const std::string& header) {
    static const std::regex pattern(R"(bytes\s+(\d+)-(\d+)/(\d+|\*))");
    std::smatch match;
    if (!std::regex_match(header, match, pattern))
        return std::nullopt;
    // More digits than 64 bits can hold make stoll throw; such a header counts as unreadable.
    try {
        const std::int64_t total = match[3] == "*" ? -1 : std::stoll(match[3]);
        return std::make_pair(std::stoll(match[1]), total);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// One GET of one file, appended to the staged copy as it arrives.
class FileReceiver : public HttpReceiver {
public:
    FileReceiver(const RemoteFile& file, const fs::path& partial, std::int64_t offset,
                 Sha256& digest, Progress& progress, const std::atomic<bool>& cancelled)
        : _file(file)
        , _partial(partial)
        , _offset(offset)
        , _digest(digest)
        , _progress(progress)
        , _cancelled(cancelled) {}

    // Decides whether the body is wanted and from which byte it counts. For a 1000-byte file with
    // 400 staged, a 206 with "bytes 400-999/1000" continues at 400, and a 200 starts at 0. A
    // refusal leaves its reason in the public fields, which fetchFile reads after the request.
    bool head(const HttpHead& head) override {
        _status = head.status;
        _reason = head.reason;
        if (head.status == 200) {
            _start = 0;
        } else if (head.status == 206 && _offset > 0) {
            // Appending a part that starts elsewhere would corrupt the file, so only the offset
            // asked for is accepted. Otherwise fetchFile asks once more, for the whole file.
            const auto range = contentRange(head.contentRange);
            if (!range || range->first != _offset) {
                _wrongPart = true;
                return false;
            }
            _start = _offset;
        } else {
            return false;
        }
        // The staged bytes are about to be overwritten, so the progress and the digest that
        // counted them go back to the start.
        if (_start < _offset) {
            logWarning(_file.name + ": the server sent the whole file; starting over");
            _progress.rewind(_offset);
            _digest = Sha256();
        }
        // For a part, the total in Content-Range is compared, as Content-Length covers the part
        // alone. If the server names no total, the count kept by body() decides later.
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
        // The mode follows _start, not _offset, so a whole file sent in answer to a resume
        // replaces the staged bytes.
        _out.open(_partial, std::ios::binary | (_start > 0 ? std::ios::app : std::ios::trunc));
        if (!_out) {
            _writeFailed = true;
            return false;
        }
        _received = _start;
        _accepted = true;
        return true;
    }

    // Writes, hashes and reports only what fits the listed size, while _received counts
    // everything. With size 1000, 990 received and 25 bytes arriving, 10 are written, _received
    // becomes 1015 and false ends the transfer; fetchFile sees the excess there. The lower bound
    // of 0 covers a further call after that.
    bool body(const char* data, std::size_t size) override {
        const auto count = static_cast<std::int64_t>(size);
        const std::int64_t useful =
            std::max<std::int64_t>(0, std::min(count, _file.size - _received));
        _out.write(data, useful);
        if (!_out) {
            _writeFailed = true;
            return false;
        }
        _digest.update(data, static_cast<std::size_t>(useful));
        _received += count;
        _progress.add(useful);
        // One byte past the size is enough to know the file is too long.
        return _received <= _file.size && !_cancelled.load();
    }

    bool cancelled() const override { return _cancelled.load(); }

    void close() {
        if (_out.is_open())
            _out.close();
    }

    int _status = 0;
    std::string _reason;
    // Stays false until head() has opened the file, so fetchFile can tell a refused answer from a
    // body that broke off.
    bool _accepted = false;
    bool _wrongPart = false;
    bool _writeFailed = false;
    std::optional<std::int64_t> _sizeMismatch;
    // Starts at the resume offset, not at 0, so it compares directly with the listed size.
    std::int64_t _received = 0;

private:
    const RemoteFile& _file;
    const fs::path& _partial;
    std::int64_t _offset;
    std::int64_t _start = 0;
    // Belongs to fetchFile and already holds the staged bytes when a resume begins.
    Sha256& _digest;
    Progress& _progress;
    const std::atomic<bool>& _cancelled;
    std::ofstream _out;
};

void syncFile(const fs::path& path) {
    // The bytes are already written; reopening and syncing makes them durable before the
    // folder is renamed into place.
    const auto data = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    writeDurably(path, data);
}

// Brings one file to its listed size and checksum, or throws. Staged bytes are hashed first,
// because the checksum covers the file from its first byte and the rest is added as it arrives. A
// wrong size or checksum deletes the staged copy, as resuming from it would fail again; a broken
// connection or a cancellation leaves it for the next attempt.
void fetchFile(HttpClient& http, const RemoteFile& file, const fs::path& partial,
               Progress& progress, const std::atomic<bool>& cancelled,
               std::chrono::seconds timeout) {
    Sha256 digest;
    std::int64_t offset = usableBytes(partial, file.size);
    std::error_code ignored;
    // Offset 0 can also mean a leftover longer than the listed size, so whatever is there goes.
    if (offset == 0) {
        fs::remove(partial, ignored);
    } else {
        std::ifstream staged(partial, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        while (staged) {
            staged.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            digest.update(chunk.data(), static_cast<std::size_t>(staged.gcount()));
            checkCancelled(cancelled);
        }
    }
    // Everything is staged already, as after a stop during a later file: if the checksum fits, no
    // request is made. The exists() test matters for a listed size of 0, where offset equals size
    // although there is no file yet; the request then creates it.
    if (offset == file.size && fs::exists(partial)) {
        Sha256 copy = digest;
        if (copy.hexDigest() == file.sha256)
            return;
        logWarning(file.name + ": staged copy fails its checksum; fetching it again");
        progress.rewind(offset);
        offset = 0;
        digest = Sha256();
    }
    if (offset > 0)
        logInfo(file.name + ": resuming at byte " + std::to_string(offset));
    // Two rounds at most: the second asks from byte 0, and for that offset head() can't report a
    // wrong part.
    for (int attempt = 0;; ++attempt) {
        FileReceiver receiver(file, partial, offset, digest, progress, cancelled);
        try {
            http.get(file.url, static_cast<std::uint64_t>(offset), timeout, receiver);
        } catch (const HttpError& error) {
            receiver.close();
            // A stop may surface as an HttpError. Checked first, it is reported as a cancellation
            // and not as a failed download.
            checkCancelled(cancelled);
            throw DownloadError(error.what());
        }
        receiver.close();
        if (receiver._wrongPart && attempt == 0) {
            logWarning(file.url + ": the server sent another part than asked; starting over");
            progress.rewind(offset);
            offset = 0;
            digest = Sha256();
            continue;
        }
        // get() may also return normally after a stop, as body() itself ends the transfer; the
        // counts would then look like a broken connection.
        checkCancelled(cancelled);
        if (receiver._writeFailed)
            throw DownloadError("Не удалось сохранить файлы модели: запись на диск не удалась");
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
        if (digest.hexDigest() != file.sha256) {
            fs::remove(partial, ignored);
            logWarning(file.name + ": checksum mismatch; staged copy deleted");
            throw DownloadError("Файл «" + file.name + "» повреждён: контрольная сумма не совпала");
        }
        syncFile(partial);
        return;
    }
}

// A path that doesn't exist is no error; other failures throw with the path attached.
void removeAll(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error)
        throw fs::filesystem_error("remove", path, error);
}

// The new folder takes the target's place in one rename; an older model waits aside until
// that succeeded and comes back if it didn't.
void install(const fs::path& staging, const fs::path& target) {
    fs::path old = target;
    old += ".old";
    // A folder left from an earlier install would block the rename below.
    removeAll(old);
    // symlink_status sees a link itself, even one that points nowhere, so that is moved aside too.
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
        // Passed on even when the old model is back in place, since the new one is not installed.
        throw;
    }
    // The new model is in place by now, so a failed clean-up is logged and doesn't fail the
    // install.
    if (hadOld) {
        std::error_code error;
        fs::remove_all(old, error);
        if (error)
            logWarning("could not remove " + utf8Text(old.filename()) + ": " + error.message());
    }
}

// For a system error the code's own message is enough; what() of a filesystem error usually adds
// the operation and the paths.
std::string describe(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return system->code().message();
    return error.what();
}

} // namespace

// Throws at the first entry that breaks a rule. The names must pass before they are joined to a
// folder, and negative sizes are refused because offsets and totals are computed from them; a size
// of 0 is allowed.
void checkFiles(const std::vector<RemoteFile>& files) {
    if (files.empty())
        throw DownloadError("В описании модели нет ни одного файла");
    std::set<std::string> seen;
    for (const RemoteFile& file : files) {
        if (!isPlainName(file.name))
            throw DownloadError("Недопустимое имя файла модели: «" + file.name + "»");
        // Folded, as on Windows and macOS "Model.bin" and "model.bin" are one file.
        if (!seen.insert(folded(file.name)).second)
            throw DownloadError("Файл «" + file.name + "» указан в модели дважды");
        if (!isHttpUrl(file.url))
            throw DownloadError("Недопустимый адрес файла «" + file.name + "»: " + file.url);
        if (file.size < 0)
            throw DownloadError("Неверный размер файла «" + file.name +
                                "»: " + std::to_string(file.size));
        if (!isSha256(file.sha256))
            throw DownloadError("Неверная контрольная сумма файла «" + file.name + "»");
    }
}

void fetchModel(HttpClient& http, const std::vector<RemoteFile>& files, const fs::path& target,
                const std::function<void(std::int64_t, std::int64_t)>& progressReport,
                const std::atomic<bool>& cancelled, std::chrono::seconds timeout,
                const std::function<void(const fs::path&)>& prepare) {
    checkFiles(files);
    fs::path staging = target;
    staging += ".part";
    std::int64_t total = 0;
    for (const RemoteFile& file : files)
        total += file.size;
    // Declared outside the try block because the last report comes after the install; it is filled
    // once the staged bytes have been counted.
    std::optional<Progress> progress;
    try {
        fs::create_directories(staging);
        std::int64_t staged = 0;
        for (const RemoteFile& file : files)
            staged += usableBytes(staging / utf8Path(file.name), file.size);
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
        // Files left from an earlier list would otherwise be installed with the model. This runs
        // before prepare, so that what prepare adds stays.
        for (const auto& entry : fs::directory_iterator(staging)) {
            if (!names.contains(folded(utf8Text(entry.path().filename())))) {
                logInfo("dropping stray " + utf8Text(entry.path().filename()));
                removeAll(entry.path());
            }
        }
        if (prepare)
            prepare(staging);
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
    // Here done equals total, the one figure that add() holds back.
    progress->report();
}

} // namespace voxate::engine
