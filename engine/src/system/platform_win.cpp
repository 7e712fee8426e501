// The operating system on Windows: wide-character calls at this seam, UTF-8 everywhere above
// it, so that a user name in Cyrillic (it is part of %LOCALAPPDATA%) works like any other.

#include "system/platform.h"

#include "system/wide_text_win.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <system_error>
#include <thread>
#include <vector>

namespace voxate::engine {

namespace fs = std::filesystem;

namespace {

std::string utf8Name(const fs::path& path) { return narrowFromWide(path.filename().native()); }

// GetLastError() codes, described by the system in the user's language.
class WindowsCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override { return describeSystemError(code); }
};

const std::error_category& windowsCategory() {
    static const WindowsCategory category;
    return category;
}

std::error_code lastError() {
    return {static_cast<int>(::GetLastError()), windowsCategory()};
}

// RAII for a kernel handle.
class Handle {
public:
    explicit Handle(HANDLE handle)
        : _handle(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid())
            ::CloseHandle(_handle);
    }
    bool valid() const { return _handle != nullptr && _handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return _handle; }

private:
    HANDLE _handle;
};

// A memory block of the shell's, freed with CoTaskMemFree.
struct TaskMemory {
    PWSTR text = nullptr;
    TaskMemory() = default;
    TaskMemory(const TaskMemory&) = delete;
    TaskMemory& operator=(const TaskMemory&) = delete;
    ~TaskMemory() { ::CoTaskMemFree(text); }
};

bool isAscii(std::wstring_view text) {
    for (const wchar_t c : text)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

fs::path executableFolder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(),
                                                static_cast<DWORD>(buffer.size()));
        if (size == 0) {
            std::error_code error;
            return fs::current_path(error);
        }
        if (size < buffer.size()) {
            buffer.resize(size);
            return fs::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The folder's access rights, not its read-only attribute, decide (Program Files is not
// read-only, only closed to ordinary users): a file is created there and removed again.
bool isWritable(const fs::path& folder) {
    const fs::path probe = folder / (L".voxate-write-" + std::to_wstring(::GetCurrentProcessId()) +
                                     L"-" + std::to_wstring(::GetTickCount64()));
    Handle file(::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return file.valid();
}

fs::path userDataHome() {
    if (const auto local = environment("LOCALAPPDATA"); local && !local->empty())
        return fs::path(wideFromUtf8(*local));
    TaskMemory folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder.text)))
        return fs::path(folder.text);
    std::error_code error;
    return fs::temp_directory_path(error);
}

// From the process's own environment block: the C runtime's copy of it is made from the ANSI
// block for a program with main(), which loses what the code page cannot spell.
std::optional<std::string> environment(const char* name) {
    const std::wstring key = wideFromUtf8(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD size = ::GetEnvironmentVariableW(key.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
        if (size == 0)
            return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                              : std::optional<std::string>("");
        if (size < value.size()) {
            value.resize(size);
            return narrowFromWide(value);
        }
        value.resize(size); // the size needed, with the terminating null
    }
}

// The rename itself is written through before the call returns, as the data was.
void moveReplacing(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw fs::filesystem_error("rename", from, to, lastError());
}

std::string pathForCLibrary(const fs::path& path) {
    const std::wstring& native = path.native();
    if (isAscii(native))
        return narrowFromWide(native);
    BOOL lossy = FALSE;
    const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, native.data(),
                                           static_cast<int>(native.size()), nullptr, 0, nullptr,
                                           &lossy);
    if (size > 0 && !lossy)
        return narrowFromWide(native, CP_ACP);
    // 8.3 names are ASCII; volumes without them give the long name back.
    const DWORD needed = ::GetShortPathNameW(native.c_str(), nullptr, 0);
    if (needed > 0) {
        std::wstring shortName(needed, L'\0');
        const DWORD length = ::GetShortPathNameW(native.c_str(), shortName.data(), needed);
        if (length > 0 && length < needed) {
            shortName.resize(length);
            return narrowFromWide(shortName, CP_ACP);
        }
    }
    return narrowFromWide(native, CP_ACP);
}

// JSON lines are bytes: no CR added to a line feed, none taken from one, no ^Z ending the
// input. A pipe whose reader went away makes writes fail; there is no signal to ignore.
void useBinaryStdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// The Windows heap gives large freed blocks back to the system itself.
void returnFreedMemory() {}

int physicalCores() {
    DWORD size = 0;
    ::GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &size);
    std::vector<char> buffer(size);
    auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
    if (size == 0 || !::GetLogicalProcessorInformationEx(RelationProcessorCore, first, &size))
        return std::max(1u, std::thread::hardware_concurrency());
    int cores = 0;
    for (DWORD at = 0; at < size;) {
        const auto* entry =
            reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + at);
        if (entry->Relationship == RelationProcessorCore)
            ++cores;
        at += entry->Size;
    }
    return std::max(1, cores);
}

std::string describeSystemError(int code) {
    const auto describe = [code](DWORD source, HMODULE module) -> std::string {
        LPWSTR text = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | source, module,
            static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
        if (length == 0)
            return {};
        std::wstring message(text, length);
        ::LocalFree(text);
        while (!message.empty() &&
               (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.' ||
                message.back() == L' '))
            message.pop_back();
        return narrowFromWide(message);
    };
    std::string message = describe(FORMAT_MESSAGE_FROM_SYSTEM, nullptr);
    // The network client's codes are described by its own module.
    if (message.empty())
        if (HMODULE winhttp = ::GetModuleHandleW(L"winhttp.dll"))
            message = describe(FORMAT_MESSAGE_FROM_HMODULE, winhttp);
    return message.empty() ? "ошибка " + std::to_string(code) : message;
}

OutputFile::OutputFile(const fs::path& path, bool truncate)
    : _path(path)
    , _handle(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr)) {
    if (_handle == INVALID_HANDLE_VALUE)
        throw std::system_error(lastError(), utf8Name(_path));
    LARGE_INTEGER end{};
    if (!truncate && !::SetFilePointerEx(_handle, end, nullptr, FILE_END)) {
        const std::error_code error = lastError();
        ::CloseHandle(std::exchange(_handle, INVALID_HANDLE_VALUE));
        throw std::system_error(error, utf8Name(_path));
    }
}

OutputFile::~OutputFile() {
    if (_handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(_handle);
}

void OutputFile::write(const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - written, 1 << 30));
        DWORD count = 0;
        if (!::WriteFile(_handle, data + written, chunk, &count, nullptr))
            throw std::system_error(lastError(), utf8Name(_path));
        written += count;
    }
}

void OutputFile::finish() {
    if (!::FlushFileBuffers(_handle))
        throw std::system_error(lastError(), utf8Name(_path));
    if (!::CloseHandle(std::exchange(_handle, INVALID_HANDLE_VALUE)))
        throw std::system_error(lastError(), utf8Name(_path));
}

void syncFile(const fs::path& path) {
    // Flushing needs a handle that may write, though nothing is written.
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || !::FlushFileBuffers(file.get()))
        throw std::system_error(lastError(), utf8Name(path));
}

// NTFS flushes a folder's entries through a handle to the folder; where the system or the file
// system refuses (FAT, Wine over a Unix folder), the renames were written through already.
void syncFolder(const fs::path& folder) {
    Handle file(::CreateFileW(folder.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.valid())
        ::FlushFileBuffers(file.get());
}

namespace {
class OpenedAlone : public FolderLock {
public:
    explicit OpenedAlone(HANDLE handle)
        : _file(handle) {}

private:
    Handle _file;
};
} // namespace

// Opened without sharing: a second opener is refused until this process ends, however it ends.
std::unique_ptr<FolderLock> lockFolder(const fs::path& folder) {
    const fs::path path = folder / L"engine.lock";
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_SHARING_VIOLATION)
            return nullptr;
        throw std::system_error(lastError(), utf8Name(path));
    }
    return std::make_unique<OpenedAlone>(handle);
}

} // namespace voxate::engine
