// The few things the engine needs from the operating system beyond the C++ library; one
// implementation per system (platform_posix.cpp, platform_win.cpp). Text crossing this
// interface is UTF-8 on every system.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace voxate::engine {

// The folder of the running executable.
std::filesystem::path executableFolder();
// Whether files can be created in `folder` by this user.
bool isWritable(const std::filesystem::path& folder);
// The user's data folder: $XDG_DATA_HOME or ~/.local/share; %LOCALAPPDATA% on Windows.
std::filesystem::path userDataHome();
// An environment variable; nullopt when unset.
std::optional<std::string> environment(const char* name);
// Renames the file `from` to `to`, replacing a file there, durably where the system can.
// Throws std::filesystem::filesystem_error.
void moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// A name of an existing `path` that C libraries opening files by narrow names (fopen) accept:
// the path itself on POSIX; on Windows, where such names are in the ANSI code page, the
// system's short name of a path that code page cannot spell.
std::string pathForCLibrary(const std::filesystem::path& path);
// Prepares the standard streams for JSON lines: binary where the system distinguishes, and a
// closed stdout reported as a failed write.
void useBinaryStdio();
// The processor cores this process may run on, each counted once however many hardware threads
// it has (compute-bound work gains nothing from a core's second thread); at least 1.
int physicalCores();

// Gives the memory freed since back to the system, as after a model was let go: the C library
// keeps freed blocks of a few megabytes for reuse, and a model's hundreds of them would stay in
// the engine's resident memory, model after model.
void returnFreedMemory();

// The system's description of an OS error number (errno on POSIX, GetLastError() on Windows),
// e.g. "Connection refused".
std::string describeSystemError(int code);

// A file written piece by piece, every write checked, made durable by finish(): what a download
// stages. Throws std::system_error from every operation; closed without syncing when dropped.
class OutputFile {
public:
    // Appends to what `path` holds, or starts it empty when `truncate`.
    OutputFile(const std::filesystem::path& path, bool truncate);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    void write(const char* data, std::size_t size);
    // Flushed to the disk and closed; a failure of either is reported, never ignored.
    void finish();

private:
    std::filesystem::path _path;
#ifdef _WIN32
    void* _handle;
#else
    int _fd;
#endif
};

// Writes `data` to `path` and makes it durable before returning. Throws std::system_error.
inline void writeDurably(const std::filesystem::path& path, const std::string& data) {
    OutputFile file(path, true);
    file.write(data.data(), data.size());
    file.finish();
}

// Makes an existing file's bytes durable without rewriting them. Throws std::system_error.
void syncFile(const std::filesystem::path& path);
// Makes the names in `folder` (a rename into it) durable, where the system can. Throws
// std::system_error.
void syncFolder(const std::filesystem::path& folder);

// Held while an engine uses a data folder: the system releases it when the process ends,
// however it ends.
class FolderLock {
public:
    virtual ~FolderLock() = default;
};
// The lock of `folder` (its file `engine.lock`), or nullptr when another process holds it.
// Throws std::system_error when the lock file cannot be made at all.
std::unique_ptr<FolderLock> lockFolder(const std::filesystem::path& folder);

} // namespace voxate::engine
