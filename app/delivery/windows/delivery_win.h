#pragma once

// The Windows primitives of text delivery: the clipboard, held by a window of ours while the
// dictation is on it, keystrokes through SendInput, and the foreground window. They run over a
// runtime that supplies the task type, the asynchronous waits, the one-shot timer, the
// SendInput seam and the clipboard owner: the application runs them on Qt's event loop
// (text_insert_win.cpp), the tests under Wine synchronously.

#include "delivery/delivery_flow.h"
#include "delivery/windows/clipboard_owner_win.h"
#include "delivery/windows/clipboard_win.h"
#include "delivery/windows/focus_win.h"
#include "delivery/windows/keyboard_win.h"
#include "delivery/windows/resources_win.h"

#include <windows.h>

#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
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
    // The window that owns the clipboard while a dictation is on it, a data member; created on
    // the thread whose message loop runs the flows.
    { runtime.clipboardOwner } -> std::convertible_to<const std::shared_ptr<ClipboardOwner>&>;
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

// Opens the clipboard for this thread, with `owner` as the window that will own what is put on
// it (none: no owner). Another program may hold it for a moment: kClipboardAttempts tries,
// kClipboardRetryPause apart, waited for without blocking the thread. The clipboard is never
// held across a wait: the caller uses and closes it before awaiting anything else.
template <DeliveryRuntime Runtime>
typename Runtime::template Task<bool> openClipboard(Runtime runtime, HWND owner) {
    for (int attempt = 1;; ++attempt) {
        if (OpenClipboard(owner) != 0)
            co_return true;
        if (attempt >= delivery::kClipboardAttempts)
            co_return false;
        co_await runtime.sleep(delivery::kClipboardRetryPause);
    }
}

// Puts `text` on the clipboard as plain data; false when the clipboard could not be had.
template <DeliveryRuntime Runtime>
typename Runtime::template Task<bool> setClipboardText(Runtime runtime, std::wstring text) {
    const bool opened = co_await openClipboard(runtime, nullptr);
    const ClipboardSession session(opened);
    co_return opened&& WinClipboard::writeText(text);
}

// The clipboard's Unicode text; none without text or when the clipboard could not be had.
template <DeliveryRuntime Runtime>
typename Runtime::template Task<std::optional<std::wstring>> clipboardText(Runtime runtime) {
    const bool opened = co_await openClipboard(runtime, nullptr);
    const ClipboardSession session(opened);
    if (!opened)
        co_return std::nullopt;
    co_return WinClipboard::readText();
}

template <DeliveryRuntime Runtime> struct WindowsSystem {
    template <class T> using Task = typename Runtime::template Task<T>;
    using Text = std::wstring;
    using Window = HWND;
    using Saved = SavedClipboard;
    using ClipboardMark = ClipboardOwner::Mark;

    Runtime runtime;

    auto sleep(std::chrono::milliseconds delay) const { return runtime.sleep(delay); }
    void later(std::chrono::milliseconds delay, std::function<void()> job) const {
        runtime.later(delay, std::move(job));
    }

    HWND activeWindow() const { return GetForegroundWindow(); }
    bool requestForeground(HWND window) const { return _requestForeground(window); }
    bool isTerminal(HWND window) const { return isTerminalWindow(window); }

    // A clipboard that could not be opened is content we cannot keep: typing does not touch it.
    Task<delivery::ClipboardContent<SavedClipboard>> readClipboard() const {
        using Content = delivery::ClipboardContent<SavedClipboard>;
        const std::shared_ptr<ClipboardOwner> owner = runtime.clipboardOwner;
        // Our own dictation, its restore still due (a quick second dictation, a target that
        // has not read yet): what the user had is what that dictation replaced.
        std::shared_ptr<const Content> content = owner->replacedByCurrent();
        if (!content) {
            const bool opened = co_await openClipboard(runtime, nullptr);
            if (!opened)
                co_return Content{std::nullopt, true};
            {
                const ClipboardSession session(true);
                content = std::make_shared<const Content>(WinClipboard::readAll());
            }
        }
        owner->noteReplaced(content->unsaved ? nullptr : content);
        co_return *content;
    }
    // Offered through our owner window and rendered when read, so that the read is seen.
    Task<bool> writeClipboard(std::wstring text) const {
        const std::shared_ptr<ClipboardOwner> owner = runtime.clipboardOwner;
        const bool opened = co_await openClipboard(runtime, owner->window());
        const ClipboardSession session(opened);
        co_return opened && owner->offerOpened(std::move(text)) != 0;
    }
    ClipboardMark clipboardMark(const std::wstring&) const {
        return runtime.clipboardOwner->current();
    }
    bool clipboardStillHolds(ClipboardMark mark) const {
        return runtime.clipboardOwner->holds(mark);
    }
    void onClipboardRead(ClipboardMark mark, HWND target, std::function<void()> job) const {
        runtime.clipboardOwner->watchReads(mark, target, std::move(job));
    }
    std::shared_ptr<delivery::LastOffer<ClipboardMark, HWND>> lastOffer() const {
        return runtime.clipboardOwner->lastOffer();
    }
    // Also while another program holds the clipboard for a moment: tried again on the timer,
    // each time only while the dictation is still there.
    void putBackClipboard(const SavedClipboard& saved) const {
        const ClipboardMark ours = runtime.clipboardOwner->current();
        if (ours == 0 || _tryPutBack(saved))
            return;
        _putBackLater(runtime, std::make_shared<const SavedClipboard>(saved), ours, 1);
    }

    // Releases modifiers the user still holds, then sends Ctrl+V.
    bool sendPaste() const {
        switch (_releaseStuckModifiers(runtime.sendInput)) {
        case ModifierRelease::refused:
            return false;
        case ModifierRelease::released:
            // The one blocking wait left: the shared flow sends the paste key synchronously,
            // right after its own asynchronous settle.
            Sleep(static_cast<DWORD>(kModifierSettle.count()));
            break;
        case ModifierRelease::noneHeld:
            break;
        }
        return _send(runtime.sendInput, ctrlVBatch());
    }

    // One Unicode key press and release per UTF-16 code unit; stops at the first batch the
    // system did not take whole.
    Task<bool> typeText(std::wstring text) const {
        const ModifierRelease release = _releaseStuckModifiers(runtime.sendInput);
        if (release == ModifierRelease::refused)
            co_return false;
        if (release == ModifierRelease::released)
            co_await runtime.sleep(kModifierSettle);
        for (std::size_t start = 0; start < text.size(); start += kTypeChunkUnits) {
            if (!_send(runtime.sendInput,
                       unicodeBatch(std::wstring_view(text).substr(start, kTypeChunkUnits))))
                co_return false;
            // Keeps the target's input queue short and the caller's thread responsive.
            co_await runtime.sleep(kTypeChunkPause);
        }
        co_return true;
    }

private:
    static bool _tryPutBack(const SavedClipboard& saved) {
        if (OpenClipboard(nullptr) == 0)
            return false;
        const ClipboardSession session(true);
        WinClipboard::writeAll(saved);
        return true;
    }

    static void _putBackLater(Runtime runtime, std::shared_ptr<const SavedClipboard> saved,
                              ClipboardMark ours, int attempt) {
        runtime.later(delivery::kClipboardRetryPause, [runtime, saved, ours, attempt] {
            // What the user copied meanwhile stays.
            if (!runtime.clipboardOwner->holds(ours) || _tryPutBack(*saved))
                return;
            if (attempt + 1 < delivery::kClipboardAttempts)
                _putBackLater(runtime, saved, ours, attempt + 1);
        });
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
