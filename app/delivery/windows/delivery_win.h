#pragma once

// The Windows primitives of text delivery: the clipboard with its sequence number, keystrokes
// through SendInput, and the foreground window. They run over a runtime that supplies the task
// type, the asynchronous waits, the one-shot timer and the SendInput seam: the application runs
// them on Qt's event loop (text_insert_win.cpp), the tests under Wine synchronously.

#include "delivery/delivery_flow.h"
#include "delivery/windows/clipboard_win.h"
#include "delivery/windows/focus_win.h"
#include "delivery/windows/keyboard_win.h"

#include <windows.h>

#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace voxate::win {

// What the primitives need from their surroundings. Copied into every flow: a cheap handle.
template <class R>
concept DeliveryRuntime = std::copy_constructible<R> &&
    requires(R runtime, std::chrono::milliseconds delay, std::function<void()> job) {
    typename R::template Task<bool>;
    runtime.sleep(delay);
    runtime.later(delay, std::move(job));
    // The SendInput seam, a data member.
    { runtime.sendInput } -> std::convertible_to<const SendInputFn&>;
};

// Typing goes out in batches of 120 code units, with a short pause after each.
constexpr std::size_t kTypeChunkUnits = 120;
constexpr std::chrono::milliseconds kTypeChunkPause{6};

// Console hosts and terminals, whose paste key is not (or not always) Ctrl+V.
inline bool isTerminalClass(std::wstring_view windowClass) {
    for (const wchar_t* terminal : {L"ConsoleWindowClass", L"CASCADIA_HOSTING_WINDOW_CLASS",
                                    L"mintty", L"PuTTY", L"VirtualConsoleClass"})
        if (windowClass == terminal)
            return true;
    return false;
}

inline bool isTerminalWindow(HWND window) {
    wchar_t name[64] = {};
    const int length = window ? GetClassNameW(window, name, 64) : 0;
    return length > 0 && isTerminalClass(std::wstring_view(name, static_cast<std::size_t>(length)));
}

// Whether the clipboard holds something other than text (a bitmap, files): only text can be put
// back after a paste.
inline bool clipboardHoldsOtherData() {
    return CountClipboardFormats() > 0 && !IsClipboardFormatAvailable(CF_UNICODETEXT);
}

template <DeliveryRuntime Runtime> struct WindowsSystem {
    template <class T> using Task = typename Runtime::template Task<T>;
    using Text = std::wstring;
    using Window = HWND;
    // The clipboard's sequence number, which every change to it advances.
    using ClipboardMark = DWORD;

    Runtime runtime;

    auto sleep(std::chrono::milliseconds delay) const { return runtime.sleep(delay); }
    void later(std::chrono::milliseconds delay, std::function<void()> job) const {
        runtime.later(delay, std::move(job));
    }

    HWND activeWindow() const { return GetForegroundWindow(); }
    bool requestForeground(HWND window) const { return _requestForeground(window); }
    bool isTerminal(HWND window) const { return isTerminalWindow(window); }

    Task<delivery::ClipboardContent<std::wstring>> readClipboard() const {
        co_return delivery::ClipboardContent<std::wstring>{WinClipboard::clipboardGet(),
                                                           clipboardHoldsOtherData()};
    }
    Task<bool> writeClipboard(std::wstring text) const {
        co_return WinClipboard::clipboardSet(text);
    }
    DWORD clipboardMark(const std::wstring&) const { return GetClipboardSequenceNumber(); }
    bool clipboardStillHolds(DWORD mark) const { return GetClipboardSequenceNumber() == mark; }
    void putBackClipboard(const std::wstring& text) const { WinClipboard::clipboardSet(text); }

    void sendPaste() const {
        _releaseStuckModifiers(runtime.sendInput);
        _send(runtime.sendInput, ctrlVBatch());
    }

    // One Unicode key press and release per UTF-16 code unit.
    Task<bool> typeText(std::wstring text) const {
        _releaseStuckModifiers(runtime.sendInput);
        for (std::size_t start = 0; start < text.size(); start += kTypeChunkUnits) {
            _send(runtime.sendInput,
                  unicodeBatch(std::wstring_view(text).substr(start, kTypeChunkUnits)));
            // Keeps the target's input queue short and the caller's thread responsive.
            co_await runtime.sleep(kTypeChunkPause);
        }
        co_return true;
    }
};

template <DeliveryRuntime Runtime>
typename Runtime::template Task<bool> paste(Runtime runtime, std::wstring text,
                                            bool restoreClipboard) {
    return delivery::paste(WindowsSystem<Runtime>{runtime}, std::move(text), restoreClipboard);
}

template <DeliveryRuntime Runtime>
typename Runtime::template Task<bool> type(Runtime runtime, std::wstring text) {
    return delivery::type(WindowsSystem<Runtime>{runtime}, std::move(text));
}

template <DeliveryRuntime Runtime>
typename Runtime::template Task<bool> restoreFocus(Runtime runtime, HWND window) {
    return delivery::restoreFocus(WindowsSystem<Runtime>{runtime}, window);
}

} // namespace voxate::win
