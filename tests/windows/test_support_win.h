#pragma once

// What the tests of the Windows text delivery share: a synchronous runtime for the delivery
// flows that records their steps and batches, real target windows (in a thread, or in another
// process), and waits with generous timeouts.

#include "delivery/windows/delivery_win.h"
#include "test_window_win.h"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace voxate::win::test {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kArrivalTimeout{10'000};

// A coroutine task that runs to completion inside the call that starts it: every wait of the
// test runtime happens in place.
template <class T> class SyncTask {
public:
    struct promise_type {
        std::optional<T> value;
        std::exception_ptr error;

        SyncTask get_return_object() {
            return SyncTask(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_value(T result) { value = std::move(result); }
        void unhandled_exception() { error = std::current_exception(); }
    };

    explicit SyncTask(std::coroutine_handle<promise_type> handle)
        : _handle(handle) {}
    SyncTask(SyncTask&& other) noexcept
        : _handle(std::exchange(other._handle, {})) {}
    SyncTask& operator=(SyncTask&&) = delete;
    ~SyncTask() {
        if (_handle)
            _handle.destroy();
    }

    // Awaited inside another flow: it has already run to its end.
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    T await_resume() const { return get(); }

    T get() const {
        if (!_handle.done())
            throw std::logic_error("the flow waited on something the test runtime cannot finish");
        if (_handle.promise().error)
            std::rethrow_exception(_handle.promise().error);
        return *_handle.promise().value;
    }

private:
    std::coroutine_handle<promise_type> _handle;
};

// The steps of one flow as the runtime saw them ("sleep 40", "send 4", "later 300"), the
// batches sent, and the timers still due; waiting pumps this thread's messages, the clipboard
// owner's render requests among them.
class Harness {
public:
    // Passes the batches on to the real SendInput, or only records them.
    explicit Harness(bool deliver = true)
        : _deliver(deliver) {}

    std::vector<std::string> steps;
    std::vector<std::vector<INPUT>> batches;
    // The batch of this index (counted over all batches) is taken short by one record and not
    // delivered, as the system does with input it drops.
    std::optional<std::size_t> shortBatch;

    struct Runtime {
        template <class T> using Task = SyncTask<T>;

        Harness* harness;
        SendInputFn sendInput;
        std::shared_ptr<ClipboardOwner> clipboardOwner;

        struct Done {
            bool await_ready() const noexcept { return true; }
            void await_suspend(std::coroutine_handle<>) const noexcept {}
            void await_resume() const noexcept {}
        };
        Done sleep(std::chrono::milliseconds delay) const {
            harness->steps.push_back("sleep " + std::to_string(delay.count()));
            harness->runFor(delay);
            return {};
        }
        void later(std::chrono::milliseconds delay, std::function<void()> job) const {
            harness->steps.push_back("later " + std::to_string(delay.count()));
            harness->_timers.push_back({std::chrono::steady_clock::now() + delay, std::move(job)});
        }
    };

    Runtime runtime() {
        if (!_clipboardOwner)
            _clipboardOwner = std::make_shared<ClipboardOwner>();
        return {this,
                [this](UINT count, INPUT* records, int size) -> UINT {
                    steps.push_back("send " + std::to_string(count));
                    batches.emplace_back(records, records + count);
                    if (shortBatch == batches.size() - 1)
                        return count == 0 ? 0 : count - 1;
                    return _deliver ? SendInput(count, records, size) : count;
                },
                _clipboardOwner};
    }

    bool saw(const std::string& step) const {
        return std::find(steps.begin(), steps.end(), step) != steps.end();
    }

    // Pumps messages and runs due timers for `duration`.
    void runFor(std::chrono::milliseconds duration) {
        runUntil([] { return false; }, duration);
    }

    // Pumps messages and runs due timers until `done` holds or `timeout` has passed.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = kArrivalTimeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            runDueTimers();
            if (done())
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            MsgWaitForMultipleObjects(0, nullptr, FALSE,
                                      static_cast<DWORD>(std::min<long long>(left.count(), 5)),
                                      QS_ALLINPUT);
        }
    }

    bool timersPending() const { return !_timers.empty(); }

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::function<void()> job;
    };

    void runDueTimers() {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < _timers.size();) {
            if (_timers[i].due <= now) {
                auto job = std::move(_timers[i].job);
                _timers.erase(_timers.begin() + static_cast<std::ptrdiff_t>(i));
                job();
            } else {
                ++i;
            }
        }
    }

    bool _deliver;
    std::vector<Timer> _timers;
    std::shared_ptr<ClipboardOwner> _clipboardOwner;
};

// The clipboard's text, set and read as the application does it, waiting in place.
inline bool setClipboardText(const std::wstring& text) {
    Harness harness(false);
    return win::setClipboardText(harness.runtime(), text).get();
}

inline std::optional<std::wstring> clipboardText() {
    Harness harness(false);
    return win::clipboardText(harness.runtime()).get();
}

// A target window with a focused EDIT, created by and pumped in a thread of its own.
class ThreadTarget {
public:
    explicit ThreadTarget(bool multiline = false, std::wstring title = L"voxate thread target") {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        _thread = std::thread([this, ready, multiline, title] {
            _frame = createTargetWindow(title, multiline);
            _threadId = GetCurrentThreadId();
            SetEvent(ready);
            if (_frame != nullptr)
                runMessageLoop();
        });
        WaitForSingleObject(ready, INFINITE);
        CloseHandle(ready);
    }
    ~ThreadTarget() {
        if (_frame != nullptr && IsWindow(_frame))
            PostMessageW(_frame, WM_CLOSE, 0, 0);
        else
            PostThreadMessageW(_threadId, WM_QUIT, 0, 0);
        _thread.join();
    }
    ThreadTarget(const ThreadTarget&) = delete;
    ThreadTarget& operator=(const ThreadTarget&) = delete;

    HWND frame() const { return _frame; }
    DWORD threadId() const { return _threadId; }

private:
    std::thread _thread;
    HWND _frame = nullptr;
    DWORD _threadId = 0;
};

// voxate_win_target.exe, beside the test program.
inline std::wstring helperProgram() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring program(self, length);
    return program.substr(0, program.find_last_of(L'\\') + 1) + L"voxate_win_target.exe";
}

// Runs the helper program with `arguments` to its end, pumping meanwhile: it may need our
// clipboard owner to render. Its exit code; -1 when it did not start or end.
inline int runHelper(Harness& harness, const std::wstring& arguments) {
    const std::wstring program = helperProgram();
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &process) == 0)
        return -1;
    CloseHandle(process.hThread);
    harness.runUntil([&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; });
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process.hProcess, &code) != 0 && code != STILL_ACTIVE;
    if (!ended)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    return ended ? static_cast<int>(code) : -1;
}

// A target window in another process (voxate_win_target.exe beside the test program), ended
// when this object goes.
class ProcessTarget {
public:
    explicit ProcessTarget(const std::wstring& title) {
        const std::wstring program = helperProgram();
        std::wstring commandLine = L"\"" + program + L"\" \"" + title + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &_process) == 0)
            return;
        CloseHandle(_process.hThread);
        _process.hThread = nullptr;
        Harness waiting(false);
        waiting.runUntil([&] {
            _frame = FindWindowW(kTargetClass, title.c_str());
            return _frame != nullptr;
        });
    }
    ~ProcessTarget() {
        if (_process.hProcess != nullptr) {
            TerminateProcess(_process.hProcess, 0);
            WaitForSingleObject(_process.hProcess, 5'000);
            CloseHandle(_process.hProcess);
        }
    }
    ProcessTarget(const ProcessTarget&) = delete;
    ProcessTarget& operator=(const ProcessTarget&) = delete;

    HWND frame() const { return _frame; }

private:
    PROCESS_INFORMATION _process{};
    HWND _frame = nullptr;
};

// Holds the clipboard open from another thread for as long as it lives.
class ClipboardHolder {
public:
    ClipboardHolder() {
        _thread = std::thread([this] {
            // With an owner window of its own: Wine lets a second open with no owner through
            // while the first holder has none either.
            HWND owner = CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                         nullptr, GetModuleHandleW(nullptr), nullptr);
            _opened = OpenClipboard(owner) != 0;
            SetEvent(_ready);
            WaitForSingleObject(_release, 30'000);
            if (_opened)
                CloseClipboard();
            DestroyWindow(owner);
        });
        WaitForSingleObject(_ready, 10'000);
    }
    ~ClipboardHolder() {
        SetEvent(_release);
        _thread.join();
        CloseHandle(_ready);
        CloseHandle(_release);
    }
    ClipboardHolder(const ClipboardHolder&) = delete;
    ClipboardHolder& operator=(const ClipboardHolder&) = delete;

    bool opened() const { return _opened; }

private:
    HANDLE _ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE _release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> _opened = false;
    std::thread _thread;
};

// The text of a window's EDIT (the window itself when it has no child), also across threads
// and processes.
inline std::wstring editText(HWND frame) {
    HWND edit = GetWindow(frame, GW_CHILD);
    if (edit == nullptr)
        edit = frame;
    wchar_t buffer[4096]{};
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(edit, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer),
                        SMTO_ABORTIFHUNG, 5'000, &copied);
    return std::wstring(buffer, copied);
}

// Waits, pumping, until `window` is the foreground window.
inline bool becomesForeground(Harness& harness, HWND window) {
    return harness.runUntil([&] { return GetForegroundWindow() == window; });
}

// ---- clipboard content as other programs leave it

inline std::vector<std::byte> bytesOf(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::byte*>(data);
    return {bytes, bytes + size};
}

inline SavedFormat unicodeFormat(std::wstring_view text) {
    const std::wstring zeroEnded(text);
    return {CF_UNICODETEXT, bytesOf(zeroEnded.c_str(), (zeroEnded.size() + 1) * sizeof(wchar_t))};
}

inline SavedFormat registeredFormat(const wchar_t* name, std::string_view content) {
    const std::string zeroEnded(content);
    return {RegisterClipboardFormatW(name), bytesOf(zeroEnded.c_str(), zeroEnded.size() + 1)};
}

inline SavedFormat htmlFormat() {
    return registeredFormat(L"HTML Format",
                            "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000171\r\n"
                            "StartFragment:0000000139\r\nEndFragment:0000000153\r\n"
                            "<html><body><!--StartFragment--><b>было</b><!--EndFragment-->"
                            "</body></html>");
}

inline SavedFormat richTextFormat() {
    return registeredFormat(L"Rich Text Format", "{\\rtf1\\ansi {\\b bold} plain}");
}

// A 2×1 device-independent bitmap, 32 bits a pixel.
inline SavedFormat dibFormat() {
    std::vector<std::byte> bytes(sizeof(BITMAPINFOHEADER) + 8);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = 2;
    header.biHeight = 1;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    std::memcpy(bytes.data(), &header, sizeof header);
    const std::uint32_t pixels[2] = {0x00FF0000u, 0x0000FF00u};
    std::memcpy(bytes.data() + sizeof header, pixels, sizeof pixels);
    return {CF_DIB, std::move(bytes)};
}

// Two files, as Explorer offers a copy of them.
inline SavedFormat fileListFormat() {
    const std::wstring files =
        std::wstring(L"C:\\users\\отчёт.txt") + L'\0' + L"C:\\users\\photo.jpg" + L'\0' + L'\0';
    std::vector<std::byte> bytes(sizeof(DROPFILES) + files.size() * sizeof(wchar_t));
    DROPFILES header{};
    header.pFiles = sizeof header;
    header.fWide = TRUE;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, files.data(), files.size() * sizeof(wchar_t));
    return {CF_HDROP, std::move(bytes)};
}

// Puts `formats` on the clipboard as plain data with no owner, as another program would.
inline bool putFormats(const std::vector<SavedFormat>& formats) {
    if (OpenClipboard(nullptr) == 0)
        return false;
    EmptyClipboard();
    bool all = true;
    for (const SavedFormat& format : formats) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, format.bytes.size());
        std::memcpy(GlobalLock(block), format.bytes.data(), format.bytes.size());
        GlobalUnlock(block);
        if (SetClipboardData(format.format, block) == nullptr) {
            GlobalFree(block);
            all = false;
        }
    }
    CloseClipboard();
    return all;
}

// Everything the clipboard holds now that a paste would keep.
inline delivery::ClipboardContent<SavedClipboard> clipboardNow() {
    Harness harness(false);
    const bool opened = openClipboard(harness.runtime(), nullptr).get();
    const ClipboardSession session(opened);
    if (!opened)
        return {std::nullopt, true};
    return WinClipboard::readAll();
}

// The formats by number, for messages.
inline std::string formatList(const std::optional<SavedClipboard>& saved) {
    std::string list;
    if (saved)
        for (const SavedFormat& format : saved->formats)
            list +=
                std::to_string(format.format) + "(" + std::to_string(format.bytes.size()) + ") ";
    return list;
}

} // namespace voxate::win::test
