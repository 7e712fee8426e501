#pragma once

// How a text reaches another application's window: pasted through the clipboard, typed as
// keystrokes, and the focus given back first. The sequence and its timings exist once, here,
// over the primitives each system supplies (delivery/windows, delivery/x11). Qt-free: the tests
// of the Windows half run it under Wine without Qt.

#include <chrono>
#include <concepts>
#include <functional>
#include <optional>
#include <utility>

namespace voxate::delivery {

using namespace std::chrono_literals;

// Lets the clipboard change reach every listener before the target reads it.
constexpr std::chrono::milliseconds kPasteSettle = 40ms;
// The target reads the clipboard when it handles the paste key, some time after it arrived.
constexpr std::chrono::milliseconds kClipboardRestoreDelay = 600ms;
// The clipboard may be held by another program for a moment: 12 attempts 20 ms apart.
constexpr int kClipboardAttempts = 12;
constexpr std::chrono::milliseconds kClipboardRetryPause = 20ms;
// How long an answer from the clipboard's owner is waited for.
constexpr std::chrono::milliseconds kClipboardAnswerTimeout = kClipboardRetryPause * 12;
// A window asked to come to the front gets about 300 ms to do so, looked at every 5 ms: the
// window manager usually grants it within a few, and every millisecond here delays the text.
constexpr int kFocusPolls = 60;
constexpr std::chrono::milliseconds kFocusPollPause = 5ms;

// What the clipboard held before a paste. `unsaved`: it holds something that cannot be put back
// (an image, files, or an owner that did not answer in time): a paste would destroy it.
template <class Text> struct ClipboardContent {
    std::optional<Text> text;
    bool unsaved = false;
};

// The primitives of one system. Copied into every flow: it must be a cheap handle.
template <class S>
concept System = std::copy_constructible<S> &&
    requires(S system, const typename S::Text& text, typename S::Window window,
             typename S::ClipboardMark mark, std::chrono::milliseconds delay,
             std::function<void()> job) {
    typename S::template Task<bool>;
    // Awaitable; the caller's thread stays free meanwhile.
    system.sleep(delay);
    // Runs `job` once after `delay`, with nobody awaiting it.
    system.later(delay, std::move(job));

    { system.activeWindow() } -> std::same_as<typename S::Window>;
    // Asks for `window` to come to the front; false when it cannot (no such window).
    { system.requestForeground(window) } -> std::same_as<bool>;
    // Terminals take no Ctrl+V: they get the text typed.
    { system.isTerminal(window) } -> std::same_as<bool>;

    {
        system.readClipboard()
        } -> std::same_as<typename S::template Task<ClipboardContent<typename S::Text>>>;
    { system.writeClipboard(text) } -> std::same_as<typename S::template Task<bool>>;
    // What tells, later, whether the clipboard still holds what was just written.
    { system.clipboardMark(text) } -> std::same_as<typename S::ClipboardMark>;
    { system.clipboardStillHolds(mark) } -> std::same_as<bool>;
    // Puts `text` back on the clipboard, with nobody awaiting it.
    system.putBackClipboard(text);

    // Releases modifiers the user still holds, then sends the paste key.
    system.sendPaste();
    // False when some character could not be typed.
    { system.typeText(text) } -> std::same_as<typename S::template Task<bool>>;
};

// Types `text` into the focused window.
template <System S> typename S::template Task<bool> type(S system, typename S::Text text) {
    co_return co_await system.typeText(text);
}

// Pastes `text` into the focused window through the clipboard. With `restoreClipboard`, the
// earlier clipboard text comes back afterwards, but only while the clipboard still holds the
// dictation: what the user copies meanwhile is never overwritten. Typed instead into a terminal,
// and over a clipboard whose content could not be put back. False, with no keys sent, when the
// clipboard could not be set.
template <System S>
typename S::template Task<bool> paste(S system, typename S::Text text, bool restoreClipboard) {
    if (system.isTerminal(system.activeWindow()))
        co_return co_await system.typeText(text);
    ClipboardContent<typename S::Text> earlier;
    if (restoreClipboard)
        earlier = co_await system.readClipboard();
    if (earlier.unsaved)
        co_return co_await system.typeText(text);
    if (!co_await system.writeClipboard(text))
        co_return false;
    const typename S::ClipboardMark ours = system.clipboardMark(text);
    co_await system.sleep(kPasteSettle);
    system.sendPaste();
    if (earlier.text) {
        system.later(kClipboardRestoreDelay,
                     [system, ours, kept = std::move(*earlier.text)]() mutable {
                         if (system.clipboardStillHolds(ours))
                             system.putBackClipboard(kept);
                     });
    }
    co_return true;
}

// Brings `window` to the front; true when it is the active window within about 300 ms.
template <System S>
typename S::template Task<bool> restoreFocus(S system, typename S::Window window) {
    if (!system.requestForeground(window))
        co_return false;
    for (int poll = 0; poll < kFocusPolls; ++poll) {
        if (system.activeWindow() == window)
            co_return true;
        co_await system.sleep(kFocusPollPause);
    }
    co_return system.activeWindow() == window;
}

} // namespace voxate::delivery
