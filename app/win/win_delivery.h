#pragma once

// The delivery flows of Windows text insertion: paste through the clipboard, typing as Unicode
// keystrokes, and giving the focus back. They are coroutines over a runtime that supplies the
// task type, the asynchronous waits, the one-shot timer and the SendInput seam: the application
// runs them on Qt's event loop (text_insert_win.cpp), the tests under Wine synchronously.

#include "win/win_clipboard.h"
#include "win/win_focus.h"
#include "win/win_keyboard.h"

#include <windows.h>

#include <chrono>
#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace voxate::win {

// What a flow needs from its surroundings. Copied into every flow: it must be a cheap handle.
template <class R>
concept DeliveryRuntime = std::copy_constructible<R> &&
    requires(R runtime, std::chrono::milliseconds delay, std::function<void()> job) {
    typename R::template Task<bool>;
    // Awaitable; the caller's thread stays free meanwhile.
    runtime.sleep(delay);
    // Runs `job` once after `delay`, without anyone awaiting it.
    runtime.later(delay, std::move(job));
    // The SendInput seam, a data member.
    { runtime.sendInput } -> std::convertible_to<const SendInputFn&>;
};

constexpr std::chrono::milliseconds kPasteSettle{40};
constexpr std::chrono::milliseconds kClipboardRestoreDelay{600};
constexpr std::size_t kTypeChunkUnits = 120;
constexpr std::chrono::milliseconds kTypeChunkPause{6};
constexpr int kFocusPolls = 30;
constexpr std::chrono::milliseconds kFocusPollPause{10};

// Console hosts and terminals, whose paste key is not (or not always) Ctrl+V.
inline bool isTerminalClass(std::wstring_view windowClass) {
    for (const wchar_t* terminal : {L"ConsoleWindowClass", L"CASCADIA_HOSTING_WINDOW_CLASS",
                                    L"mintty", L"PuTTY", L"VirtualConsoleClass"})
        if (windowClass == terminal)
            return true;
    return false;
}

// Whether the clipboard holds something other than text (a bitmap, files): a paste would put
// our text in its place for good, since only text can be put back.
inline bool clipboardHoldsOtherData() {
    return CountClipboardFormats() > 0 && !IsClipboardFormatAvailable(CF_UNICODETEXT);
}

inline bool isTerminalWindow(HWND window) {
    wchar_t name[64] = {};
    const int length = window ? GetClassNameW(window, name, 64) : 0;
    return length > 0 && isTerminalClass(std::wstring_view(name, static_cast<std::size_t>(length)));
}

// Puts `text` on the clipboard and sends Ctrl+V; with `restoreClipboard`, the earlier clipboard
// text comes back 600 ms later, unless the clipboard has changed again meanwhile (the user's
// copy is never overwritten). False, with no keys sent, when the clipboard could not be set.
template <DeliveryRuntime Runtime>
typename Runtime::template Task<bool> paste(Runtime runtime, std::wstring text,
                                            bool restoreClipboard) {
    std::optional<std::wstring> earlier;
    if (restoreClipboard)
        earlier = WinClipboard::clipboardGet();
    if (!WinClipboard::clipboardSet(text))
        co_return false;
    const DWORD ours = GetClipboardSequenceNumber();
    // Lets the clipboard change reach every listener before the target reads it.
    co_await runtime.sleep(kPasteSettle);
    _releaseStuckModifiers(runtime.sendInput);
    _send(runtime.sendInput, ctrlVBatch());
    if (earlier) {
        // The target reads the clipboard when it handles Ctrl+V, some time after it arrived.
        runtime.later(kClipboardRestoreDelay, [kept = std::move(*earlier), ours] {
            if (GetClipboardSequenceNumber() == ours)
                WinClipboard::clipboardSet(kept);
        });
    }
    co_return true;
}

// Types `text` as one Unicode key press and release per UTF-16 code unit, 120 units a batch.
template <DeliveryRuntime Runtime>
typename Runtime::template Task<bool> type(Runtime runtime, std::wstring text) {
    _releaseStuckModifiers(runtime.sendInput);
    for (std::size_t start = 0; start < text.size(); start += kTypeChunkUnits) {
        _send(runtime.sendInput,
              unicodeBatch(std::wstring_view(text).substr(start, kTypeChunkUnits)));
        // Keeps the target's input queue short and the caller's thread responsive.
        co_await runtime.sleep(kTypeChunkPause);
    }
    co_return true;
}

// Brings `window` to the front; true when it is the foreground window within about 300 ms.
template <DeliveryRuntime Runtime>
typename Runtime::template Task<bool> restoreFocus(Runtime runtime, HWND window) {
    if (!_requestForeground(window))
        co_return false;
    for (int poll = 0; poll < kFocusPolls; ++poll) {
        if (GetForegroundWindow() == window)
            co_return true;
        co_await runtime.sleep(kFocusPollPause);
    }
    co_return GetForegroundWindow() == window;
}

} // namespace voxate::win
