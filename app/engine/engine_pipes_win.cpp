#include "engine/engine_pipes.h"

#include <QProcess>
#include <QTimer>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// WORKAROUND: Qt's Windows pipe reader (under QProcess) issues each next read from inside a
// thread-pool callback, so a pending read belongs to whichever pool worker ran it. Wine ends a
// worker after about 5 s idle and cancels the I/O it still has pending; Qt takes the cancelled
// read (ERROR_OPERATION_ABORTED) as the end of the pipe and never reads that pipe again, while
// the process lives on. Seen under Wine 8 with Qt 6.4: the first dictation after some idle
// seconds stayed at "Готовлю микрофон", the engine's events unread in the pipe. Windows, too,
// cancels a thread's pending I/O when the thread exits. So the engine writes its standard output
// and error into pipes of our own, and each is read by a thread of ours that issues every read
// itself and lives as long as the pipe.

namespace voxate {
namespace {

using namespace std::chrono_literals;

// How long a drain waits for pipes that something besides the ended engine still holds open (a
// program the engine started and left running).
constexpr auto kDrainBound = 1000ms;
// The size of one read, and the pipe's own buffer.
constexpr DWORD kChunkBytes = 64 * 1024;
// Cancelled reads in a row that nothing of ours cancelled, before the pipe counts as broken:
// each is read again, but a pipe that does nothing else must not spin a core.
constexpr int kForeignCancelLimit = 100;

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle)
        : _handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return _handle; }
    explicit operator bool() const { return _handle != nullptr; }
    void reset() {
        if (_handle)
            CloseHandle(_handle);
        _handle = nullptr;
    }
    void assign(HANDLE handle) {
        reset();
        _handle = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }

private:
    HANDLE _handle = nullptr;
};

QString systemError(DWORD code) {
    return QStringLiteral("%1 (ошибка Windows %2)")
        .arg(qt_error_string(static_cast<int>(code)))
        .arg(code);
}

std::wstring uniquePipeName(const wchar_t* stream) {
    static std::atomic<unsigned> counter{0};
    return L"\\\\.\\pipe\\voxate-engine-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter) + L"-" + stream;
}

// One pipe: the engine writes into the child's end; a thread of ours issues every read of our
// end and waits for it, and hands what it read over under a lock.
class PipeReader {
public:
    // `notify` runs on the reader's thread: when bytes arrive into an empty buffer, and once
    // when reading has ended.
    explicit PipeReader(std::function<void()> notify)
        : _notify(std::move(notify)) {}
    ~PipeReader() { stop(); }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Makes the pipe; the reason when it could not be made.
    std::optional<QString> create(const wchar_t* stream) {
        const std::wstring name = uniquePipeName(stream);
        _pipe.assign(CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
            kChunkBytes, 0, nullptr));
        if (!_pipe)
            return systemError(GetLastError());
        // Inheritable: the engine gets it as its standard stream. Blocking writes, as a
        // program expects of its standard output.
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        _childEnd.assign(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!_childEnd)
            return systemError(GetLastError());
        _readDone.assign(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        _stopRequested.assign(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!_readDone || !_stopRequested)
            return systemError(GetLastError());
        return std::nullopt;
    }

    HANDLE childEnd() const { return _childEnd.get(); }

    // Once the engine holds its end: only the engine's exit then ends the pipe.
    void start() {
        _childEnd.reset();
        if (_pipe && !_thread.joinable())
            _thread = std::thread([this] { _run(); });
    }

    void stop() {
        if (_stopRequested)
            SetEvent(_stopRequested.get());
        if (_thread.joinable())
            _thread.join();
        _childEnd.reset();
    }

    QByteArray take() {
        const std::lock_guard lock(_mutex);
        return std::exchange(_bytes, QByteArray());
    }

    // Whether reading has ended: the pipe's end, a failure, or never started.
    bool ended() const { return !_thread.joinable() || _ended.load(); }
    std::optional<QString> failure() const {
        const std::lock_guard lock(_mutex);
        return _failure;
    }

private:
    void _run() {
        std::vector<char> chunk(kChunkBytes);
        OVERLAPPED overlapped{};
        overlapped.hEvent = _readDone.get();
        int foreignCancels = 0;
        for (;;) {
            if (WaitForSingleObject(_stopRequested.get(), 0) == WAIT_OBJECT_0)
                break;
            DWORD read = 0;
            BOOL ok = ReadFile(_pipe.get(), chunk.data(), kChunkBytes, nullptr, &overlapped);
            DWORD error = ok ? ERROR_SUCCESS : GetLastError();
            if (ok || error == ERROR_IO_PENDING) {
                if (!ok) {
                    const HANDLE waits[] = {_readDone.get(), _stopRequested.get()};
                    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
                        CancelIoEx(_pipe.get(), &overlapped);
                }
                // Waits for the read to settle, cancelled or not: its buffer is ours until then.
                ok = GetOverlappedResult(_pipe.get(), &overlapped, &read, TRUE);
                error = ok ? ERROR_SUCCESS : GetLastError();
            }
            if (ok || error == ERROR_MORE_DATA) {
                foreignCancels = 0;
                _deliver(chunk.data(), read);
                continue;
            }
            const bool stopping = WaitForSingleObject(_stopRequested.get(), 0) == WAIT_OBJECT_0;
            if (error == ERROR_OPERATION_ABORTED && !stopping &&
                ++foreignCancels < kForeignCancelLimit)
                continue; // cancelled by someone else: the pipe itself is fine
            if (!stopping && error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED &&
                error != ERROR_HANDLE_EOF) {
                const std::lock_guard lock(_mutex);
                _failure = systemError(error);
            }
            break;
        }
        _ended = true;
        _notify();
    }

    void _deliver(const char* bytes, DWORD count) {
        if (count == 0)
            return;
        bool wasEmpty = false;
        {
            const std::lock_guard lock(_mutex);
            wasEmpty = _bytes.isEmpty();
            _bytes.append(bytes, static_cast<qsizetype>(count));
        }
        if (wasEmpty)
            _notify();
    }

    std::function<void()> _notify;
    Handle _pipe;
    Handle _childEnd;
    Handle _readDone;
    Handle _stopRequested;
    mutable std::mutex _mutex;
    QByteArray _bytes;
    std::optional<QString> _failure;
    std::atomic<bool> _ended{false};
    std::thread _thread;
};

} // namespace

struct EnginePipes::Impl {
    explicit Impl(EnginePipes& owner)
        : output([&owner] { post(owner, &Impl::onOutput); })
        , errors([&owner] { post(owner, &Impl::onErrors); }) {}

    // Runs `handler` on the owner's thread; dropped with the owner.
    static void post(EnginePipes& owner, void (Impl::*handler)(EnginePipes&)) {
        EnginePipes* target = &owner;
        QMetaObject::invokeMethod(
            target, [target, handler] { (target->_impl.get()->*handler)(*target); },
            Qt::QueuedConnection);
    }

    void onOutput(EnginePipes& owner) { onNotice(owner, output, &EnginePipes::outputArrived); }
    void onErrors(EnginePipes& owner) { onNotice(owner, errors, &EnginePipes::errorsArrived); }

    void onNotice(EnginePipes& owner, PipeReader& reader, void (EnginePipes::*arrived)()) {
        if (drainDone) {
            if (output.ended() && errors.ended())
                finishDrain();
            return;
        }
        emit(owner.*arrived)();
        if (!reader.ended())
            return;
        if (const std::optional<QString> failure = reader.failure(); failure && !failureReported) {
            failureReported = true;
            emit owner.failed(*failure);
        }
    }

    void finishDrain() {
        if (!drainDone)
            return;
        output.stop();
        errors.stop();
        std::exchange(drainDone, {})();
    }

    PipeReader output;
    PipeReader errors;
    std::optional<QString> setupError;
    std::function<void()> drainDone;
    bool failureReported = false;
};

EnginePipes::EnginePipes(QProcess& process)
    : _impl(std::make_unique<Impl>(*this)) {
    _impl->setupError = _impl->output.create(L"out");
    if (!_impl->setupError)
        _impl->setupError = _impl->errors.create(L"err");
    if (_impl->setupError)
        return;
    // Qt opens no pipes of its own for these two; the engine gets ours in their place.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setCreateProcessArgumentsModifier(
        [out = _impl->output.childEnd(),
         err = _impl->errors.childEnd()](QProcess::CreateProcessArguments* arguments) {
            arguments->inheritHandles = true;
            arguments->startupInfo->dwFlags |= STARTF_USESTDHANDLES;
            arguments->startupInfo->hStdOutput = out;
            arguments->startupInfo->hStdError = err;
        });
    connect(&process, &QProcess::started, this, [this] {
        _impl->output.start();
        _impl->errors.start();
    });
}

EnginePipes::~EnginePipes() = default;

const std::optional<QString>& EnginePipes::setupError() const { return _impl->setupError; }

QByteArray EnginePipes::takeOutput() { return _impl->output.take(); }

QByteArray EnginePipes::takeErrors() { return _impl->errors.take(); }

void EnginePipes::drain(std::function<void()> done) {
    _impl->drainDone = std::move(done);
    if (_impl->output.ended() && _impl->errors.ended()) {
        _impl->finishDrain();
        return;
    }
    QTimer::singleShot(kDrainBound, this, [this] { _impl->finishDrain(); });
}

} // namespace voxate
