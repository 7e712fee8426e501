// Files the engine owns: written whole or not at all, and set aside when damaged.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace voxate::engine {

// Readers see the old file or the new one, never half of one. Throws std::system_error or
// std::filesystem::filesystem_error.
void writeAtomically(const std::filesystem::path& path, const std::string& data);
// Keeps a damaged file as *.bad for inspection, out of the engine's way.
void setAside(const std::filesystem::path& path);
// The same, with the files that belong to it (a database's journal), each as its own *.bad.
void setAsideWith(const std::filesystem::path& path, std::initializer_list<const char*> companions);
// The whole file; nullopt when it does not exist. Throws std::system_error when unreadable.
std::optional<std::string> readFile(const std::filesystem::path& path);
// A path from UTF-8 text, whatever the system's own encoding of file names.
std::filesystem::path utf8Path(const std::string& text);
// The UTF-8 text of a path, for messages, logs and libraries that take UTF-8 names (SQLite).
std::string utf8Text(const std::filesystem::path& path);
// Drops a UTF-8 byte order mark, as Windows editors write one.
std::string withoutBom(std::string text);

} // namespace voxate::engine
