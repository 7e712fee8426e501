#pragma once

// How a text reaches another application's window: pasted through the clipboard, typed as
// keystrokes, and the focus given back first. The sequence and its timings exist once, here,
// over the primitives each system supplies (delivery/windows, delivery/x11). Qt-free: the tests
// of the Windows half run it under Wine without Qt.

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace voxate::delivery {

using namespace std::chrono_literals;

// Lets the clipboard change reach every listener before the target reads it.
constexpr std::chrono::milliseconds kPasteSettle = 40ms;
// The earlier clipboard comes back only once the target has read the dictation, however long
// it is busy: putting it back on a timer pasted the user's earlier clipboard into a target that
// handled the paste key late. Applications that read twice for one paste get this much more.
constexpr std::chrono::milliseconds kClipboardReadGrace = 300ms;
// A target that never reads (it ignored the paste key) gets it back after this long.
constexpr std::chrono::milliseconds kClipboardUnreadBound = 10s;
// The clipboard may be held by another program for a moment: 12 attempts 20 ms apart.
constexpr int kClipboardAttempts = 12;
constexpr std::chrono::milliseconds kClipboardRetryPause = 20ms;
// How long an answer from the clipboard's owner is waited for.
constexpr std::chrono::milliseconds kClipboardAnswerTimeout = kClipboardRetryPause * 12;
// A window asked to come to the front gets about 300 ms to do so, looked at every 5 ms: the
// window manager usually grants it within a few, and every millisecond here delays the text.
constexpr int kFocusPolls = 60;
constexpr std::chrono::milliseconds kFocusPollPause = 5ms;

// What the clipboard held before a paste, every format of it, kept by the system in a form it
// can offer again (`saved`; none when the clipboard was empty). `unsaved`: it holds something
// that cannot be kept (over the size bound, or an owner that did not answer in time): a paste
// would destroy it.
template <class Saved> struct ClipboardContent {
    std::optional<Saved> saved;
    bool unsaved = false;
};

// The primitives of one system. Copied into every flow: it must be a cheap handle.
template <class S>
concept System = std::copy_constructible<S> &&
    requires(S system, const typename S::Text& text, typename S::Window window,
             typename S::ClipboardMark mark, const typename S::Saved& saved,
             std::chrono::milliseconds delay, std::function<void()> job) {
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
        } -> std::same_as<typename S::template Task<ClipboardContent<typename S::Saved>>>;
    { system.writeClipboard(text) } -> std::same_as<typename S::template Task<bool>>;
    // What tells, later, whether the clipboard still holds what was just written.
    { system.clipboardMark(text) } -> std::same_as<typename S::ClipboardMark>;
    { system.clipboardStillHolds(mark) } -> std::same_as<bool>;
    // Calls `job` whenever `window`'s program has been handed the clipboard content marked
    // `mark`, until the clipboard holds something else or another watch replaces this one.
    // Reads by other programs (clipboard managers) do not count.
    system.onClipboardRead(mark, window, std::move(job));
    // Offers `saved` on the clipboard again, with nobody awaiting it.
    system.putBackClipboard(saved);

    // Releases modifiers the user still holds, then sends the paste key; false when the system
    // did not take all of the keys.
    { system.sendPaste() } -> std::same_as<bool>;
    // False when some character could not be typed.
    { system.typeText(text) } -> std::same_as<typename S::template Task<bool>>;
};

// Types `text` into the focused window.
template <System S> typename S::template Task<bool> type(S system, typename S::Text text) {
    co_return co_await system.typeText(text);
}

// Puts `earlier` back once the target has read the dictation (and a grace for a second read has
// passed), or once the target has had kClipboardUnreadBound without reading; only while the
// clipboard still holds the dictation, so what the user copies meanwhile is never overwritten.
// Setting the flag it returns calls it off.
template <System S>
std::shared_ptr<bool> putBackAfterRead(S system, typename S::ClipboardMark ours,
                                       typename S::Window target, typename S::Saved earlier) {
    auto settled = std::make_shared<bool>(false);
    auto putBack = [system, ours, settled, kept = std::make_shared<typename S::Saved>(
                                               std::move(earlier))] {
        if (std::exchange(*settled, true))
            return;
        if (system.clipboardStillHolds(ours))
            system.putBackClipboard(*kept);
    };
    system.onClipboardRead(ours, target,
                           [system, putBack] { system.later(kClipboardReadGrace, putBack); });
    system.later(kClipboardUnreadBound, putBack);
    return settled;
}

// Pastes `text` into the focused window through the clipboard. With `restoreClipboard`, the
// earlier clipboard, every format of it, comes back once the target has read the dictation.
// Typed instead into a terminal, and over a clipboard whose content could not be kept. False,
// with no keys sent, when the clipboard could not be set; false, with the dictation left on the
// clipboard, when the paste key could not be sent.
template <System S>
typename S::template Task<bool> paste(S system, typename S::Text text, bool restoreClipboard) {
    const typename S::Window target = system.activeWindow();
    if (system.isTerminal(target))
        co_return co_await system.typeText(text);
    ClipboardContent<typename S::Saved> earlier;
    if (restoreClipboard)
        earlier = co_await system.readClipboard();
    if (earlier.unsaved)
        co_return co_await system.typeText(text);
    if (!co_await system.writeClipboard(text))
        co_return false;
    const typename S::ClipboardMark ours = system.clipboardMark(text);
    // Watched from before the key goes out: a quick target reads at once.
    std::shared_ptr<bool> restoreOff;
    if (earlier.saved)
        restoreOff = putBackAfterRead(system, ours, target, std::move(*earlier.saved));
    co_await system.sleep(kPasteSettle);
    if (system.sendPaste())
        co_return true;
    // The user pastes the dictation by hand from here.
    if (restoreOff)
        *restoreOff = true;
    co_return false;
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
