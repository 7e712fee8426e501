/*
 * Implements the platform interface with POSIX and Linux calls: folders and environment, durable
 * file output, the data folder's lock, core counting and shared libraries. File operations report
 * trouble through failed(), which turns errno into an exception. Descriptors and library handles
 * belong to objects whose destructors release them, so early returns and exceptions need no
 * cleanup of their own.
 */
#include "system/platform.h"

#include "system/dynamic_library.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sched.h>
#include <set>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <utility>
#include <unistd.h>

namespace voxate::engine {

namespace fs = std::filesystem;

fs::path executableFolder() {
    std::error_code error;
    // This link names the running binary; if it cannot be read, the current directory is used
    // instead.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path(error) : self.parent_path();
}

bool isWritable(const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

fs::path userDataHome() {
    // An empty XDG_DATA_HOME counts as unset and falls through to HOME.
    if (const auto xdg = environment("XDG_DATA_HOME"); xdg && !xdg->empty())
        return *xdg;
    const auto home = environment("HOME");
    return fs::path(home ? *home : std::string()) / ".local" / "share";
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing yields an empty string, not nullopt, so callers can tell the two
    // apart.
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

namespace {
// RAII for a file descriptor.
class Descriptor {
public:
    // Takes ownership of fd. A negative value from a failed open() is accepted, and the destructor
    // then skips it.
    explicit Descriptor(int fd)
        : _fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (_fd >= 0)
            ::close(_fd);
    }
    int get() const { return _fd; }

private:
    int _fd;
};
} // namespace

void moveReplacing(const fs::path& from, const fs::path& to) { fs::rename(from, to); }

std::string pathForCLibrary(const fs::path& path) { return path.string(); }

void useBinaryStdio() {
    // An app that went away makes writes fail instead of ending the engine: the writer then
    // stops, and the end of stdin ends the engine in order.
    std::signal(SIGPIPE, SIG_IGN);
}

std::string describeSystemError(int code) { return std::strerror(code); }

namespace {
[[noreturn]] void failed(const fs::path& path) {
    // Reads errno, so call it directly after the failing call, before anything else can change it.
    throw std::system_error(errno, std::generic_category(), path.filename().string());
}
} // namespace

OutputFile::OutputFile(const fs::path& path, bool truncate)
    : _path(path)
    , _fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND),
                 0644)) {
    // The destructor does not run when a constructor throws, which is fine here as no descriptor
    // was opened.
    if (_fd < 0)
        failed(_path);
}

OutputFile::~OutputFile() {
    if (_fd >= 0)
        ::close(_fd);
}

void OutputFile::write(const char* data, std::size_t size) {
    std::size_t written = 0;
    // write() may take fewer bytes than asked: of 10 bytes it may accept 4, and the next round
    // offers the remaining 6. A call interrupted by a signal is repeated from the same position.
    while (written < size) {
        const ssize_t count = ::write(_fd, data + written, size - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            failed(_path);
        }
        written += static_cast<std::size_t>(count);
    }
}

void OutputFile::finish() {
    if (::fsync(_fd) != 0)
        failed(_path);
    // Given up before close(), so the destructor cannot close the same number again after a
    // failure, when it may already belong to another file. If fsync() fails above, _fd is still
    // set and the destructor closes it.
    const int fd = std::exchange(_fd, -1);
    if (::close(fd) != 0)
        failed(_path);
}

void syncFile(const fs::path& path) {
    // Read access is enough for fsync() here.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0 || ::fsync(file.get()) != 0)
        failed(path);
}

void syncFolder(const fs::path& folder) {
    Descriptor file(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Some file systems cannot sync a folder at all (EINVAL): nothing more can be done there.
    if (file.get() < 0 || (::fsync(file.get()) != 0 && errno != EINVAL))
        failed(folder);
}

namespace {
class FlockedFile : public FolderLock {
public:
    explicit FlockedFile(int fd)
        : _file(fd) {}

private:
    Descriptor _file;
};
} // namespace

std::unique_ptr<FolderLock> lockFolder(const fs::path& folder) {
    const fs::path path = folder / "engine.lock";
    // O_CLOEXEC keeps a program started by this process from inheriting the descriptor, and with
    // it the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        failed(path);
    // Owned before the lock is tried, so both the nullptr return and the exception close the
    // descriptor.
    auto lock = std::make_unique<FlockedFile>(fd);
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting. Once
    // obtained, the lock lasts until the returned object closes the descriptor or the process
    // ends.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return nullptr;
        failed(path);
    }
    return lock;
}

void returnFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

int physicalCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // hardware_concurrency() may return 0, hence the lower bound of 1.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return std::max(1u, std::thread::hardware_concurrency());
    // A core is its package and its number within it, as the kernel reports each CPU's place.
    std::set<std::pair<int, int>> cores;
    // A CPU whose topology cannot be read counts as a core of its own. With 8 allowed CPUs in 4
    // pairs the set holds 4 entries and the result is 4; if two CPUs of one pair were unreadable,
    // it would be 3 + 2 = 5.
    int unknown = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        const std::string topology =
            "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::ifstream package(topology + "physical_package_id"), core(topology + "core_id");
        int packageId = 0, coreId = 0;
        if (package >> packageId && core >> coreId)
            cores.emplace(packageId, coreId);
        else
            ++unknown;
    }
    return std::max(1, static_cast<int>(cores.size()) + unknown);
}

DynamicLibrary::DynamicLibrary(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // RTLD_NOW makes a library with unresolved functions fail here, so the next name is tried,
        // rather than at a later call. RTLD_LOCAL keeps its symbols out of the lookup for
        // libraries loaded afterwards.
        _handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (_handle != nullptr)
            return;
    }
}

DynamicLibrary::~DynamicLibrary() {
    // Addresses obtained from find() must not be used after this, as the library may be unmapped.
    if (_handle != nullptr)
        ::dlclose(_handle);
}

void* DynamicLibrary::find(const char* symbol) const {
    return _handle != nullptr ? ::dlsym(_handle, symbol) : nullptr;
}

} // namespace voxate::engine
