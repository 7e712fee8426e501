/*
 * Replaces files by way of a temporary sibling and a rename, moves damaged ones to a .bad name,
 * reads files whole and converts paths to and from UTF-8. Writing reports failure by exception,
 * while setting aside only logs a failed move so that the caller can carry on.
 */
#include "storage/files.h"

#include "system/log.h"
#include "system/platform.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace voxate::engine {

namespace fs = std::filesystem;

namespace {
// A name no other writer uses at the same time: this process's own, and a new one each time.
std::string uniqueSuffix() {
    // Drawn once per process from two random values; the counter then separates the calls within
    // it, giving for example "config.json.123456789-1.tmp".
    static const std::uint64_t process = [] {
        std::random_device random;
        return (std::uint64_t(random()) << 32) ^ random();
    }();
    static std::atomic<std::uint64_t> counter{0};
    return "." + std::to_string(process % 1'000'000'000) + "-" + std::to_string(++counter) + ".tmp";
}
} // namespace

void writeAtomically(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    // Built from the target's own path, so both lie in one folder and the rename need not cross
    // file systems.
    fs::path temp = path;
    temp += uniqueSuffix();
    try {
        // The data must be durable before the rename, or a crash could leave the final name on
        // incomplete content.
        writeDurably(temp, data);
        moveReplacing(temp, path);
    } catch (...) {
        // The error_code overload does not throw on a failed removal, so the original exception is
        // the one that reaches the caller.
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
    // The new name itself, durable too; the file is in place whether or not this succeeds.
    try {
        syncFolder(path.parent_path());
    } catch (const std::system_error& error) {
        logWarning("could not sync the folder of " + utf8Text(path.filename()) + ": " +
                   error.code().message());
    }
}

void setAside(const fs::path& path) {
    fs::path bad = path;
    bad += ".bad";
    try {
        moveReplacing(path, bad);
    } catch (const fs::filesystem_error& error) {
        logError("could not set " + utf8Text(path.filename()) + " aside: " + error.code().message());
    }
}

void setAsideWith(const fs::path& path, std::initializer_list<const char*> companions) {
    setAside(path);
    for (const char* suffix : companions) {
        fs::path companion = path;
        companion += suffix;
        std::error_code error;
        // symlink_status() does not follow links, so a dangling link is moved too; absent
        // companions are skipped without an error in the log.
        if (fs::exists(fs::symlink_status(companion, error)))
            setAside(companion);
    }
}

std::optional<std::string> readFile(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error))
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    // The stream need not set errno, so EIO stands in when it is zero.
    if (!file)
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                utf8Text(path.filename()));
    std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        throw std::system_error(EIO, std::generic_category(), utf8Text(path.filename()));
    return data;
}

fs::path utf8Path(const std::string& text) {
    // A char8_t string is taken as UTF-8 on every platform, whereas plain char would use the
    // native narrow encoding.
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8Text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string withoutBom(std::string text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    return text;
}

} // namespace voxate::engine
