/*
 * Stateless helpers around std::filesystem and file streams. A save goes to a temporary neighbour
 * and is then renamed over the target, a damaged file is renamed instead of deleted, and reads
 * return raw bytes, leaving encoding and byte order marks to the two text helpers.
 */
#include "files.h"

#include "log.h"
#include "platform.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace voxate::engine {

namespace fs = std::filesystem;

void writeAtomically(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    fs::path temp = path;
    temp += ".tmp";
    writeDurably(temp, data);
    // Both names share a folder, so the rename replaces the old file in one step; it must follow
    // the durable write.
    fs::rename(temp, path);
}

void setAside(const fs::path& path) {
    fs::path bad = path;
    bad += ".bad";
    std::error_code error;
    fs::rename(path, bad, error);
    if (error)
        logError("could not set " + path.filename().string() + " aside: " + error.message());
}

std::optional<std::string> readFile(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error))
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    // Streams need not set errno, so EIO stands in when it is 0.
    if (!file)
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                path.filename().string());
    std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        throw std::system_error(EIO, std::generic_category(), path.filename().string());
    return data;
}

fs::path utf8Path(const std::string& text) {
    // The char8_t string marks the text as UTF-8; from a plain std::string, Windows would assume
    // its own code page.
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string withoutBom(std::string text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    return text;
}

} // namespace voxate::engine
