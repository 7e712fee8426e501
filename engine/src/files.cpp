/*
 * Reads and writes whole files and converts paths to and from UTF-8. Writing goes through a
 * temporary neighbour that then replaces the target, and a damaged file can be moved out of the
 * way under another name.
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
    // "a/b.json" is written as "a/b.json.tmp", in the same folder as its target. Writers of one
    // path share that name, so they must not overlap.
    fs::path temp = path;
    temp += ".tmp";
    writeDurably(temp, data);
    moveReplacing(temp, path);
}

void setAside(const fs::path& path) {
    fs::path bad = path;
    bad += ".bad";
    try {
        moveReplacing(path, bad);
    } catch (const fs::filesystem_error& error) {
        // A failed move is only logged, so the old file may still be in place afterwards.
        logError("could not set " + utf8Text(path.filename()) + " aside: " + error.code().message());
    }
}

std::optional<std::string> readFile(const fs::path& path) {
    std::error_code error;
    // nullopt means no file was found; an empty file gives an empty string.
    if (!fs::exists(path, error))
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    // Opening a stream need not set errno, so EIO stands in for zero.
    if (!file)
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                utf8Text(path.filename()));
    std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        throw std::system_error(EIO, std::generic_category(), utf8Text(path.filename()));
    return data;
}

fs::path utf8Path(const std::string& text) {
    // Through char8_t, because on Windows a plain char string would be read in the system's code
    // page.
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
