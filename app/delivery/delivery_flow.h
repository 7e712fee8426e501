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
#include <tuple>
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
// How often a paste that waits for the target's read of the dictation before looks again.
constexpr std::chrono::milliseconds kPreviousReadPoll = 20ms;

// What the clipboard held before a paste, every format of it, kept by the system in a form it
// can offer again (`saved`; none when the clipboard was empty). `unsaved`: it holds something
// that cannot be kept (over the size bound, or an owner that did not answer in time): a paste
// would destroy it.
template <class Saved> struct ClipboardContent {
    std::optional<Saved> saved;
    bool unsaved = false;
};

// The last dictation offered on the clipboard, as the next paste needs to know it: kept by the
// system, one per TextInsert (the system handles are copies). It must not hold the system.
template <class Mark, class Window> struct LastOffer {
    // Whether a paste key went out for it.
    bool sent = false;
    Mark mark{};
    Window target{};
    std::chrono::steady_clock::time_point offered{};
    // When `target`'s program first read it.
    std::optional<std::chrono::steady_clock::time_point> read;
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
    // What the flow remembers of its last offer, shared by every copy of the system.
    {
        system.lastOffer()
        }
        -> std::same_as<std::shared_ptr<LastOffer<typename S::ClipboardMark, typename S::Window>>>;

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
// The job it returns is for each read by the target; setting the flag calls it all off.
//
// The read watch is kept by the system, which the restore holds: the watch holds the restore
// only weakly, or the two would keep each other (and the clipboard owner) alive for good. The
// timer of the bound holds it until then, and no read is waited for after that.
template <System S>
std::pair<std::shared_ptr<bool>, std::function<void()>>
putBackAfterRead(S system, typename S::ClipboardMark ours, typename S::Saved earlier) {
    struct Restore {
        S system;
        typename S::ClipboardMark ours;
        typename S::Saved kept;
        std::shared_ptr<bool> settled;

        void putBack() const {
            if (std::exchange(*settled, true))
                return;
            if (system.clipboardStillHolds(ours))
                system.putBackClipboard(kept);
        }
    };
    auto settled = std::make_shared<bool>(false);
    auto restore =
        std::make_shared<const Restore>(Restore{system, ours, std::move(earlier), settled});
    system.later(kClipboardUnreadBound, [restore] { restore->putBack(); });
    return {settled, [weak = std::weak_ptr<const Restore>(restore)] {
                if (const std::shared_ptr<const Restore> held = weak.lock())
                    held->system.later(kClipboardReadGrace, [held] { held->putBack(); });
            }};
}

// Remembers `ours`, offered now for `target`, for the next paste, and watches for the target's
// reads: the first is noted there, and each calls `onRead` (when there is one). The watch holds
// nothing of the system's but the record; the watch of the next offer replaces this one, so a
// read it reports is always of the offer the record holds.
template <System S>
void watchOffer(S system, typename S::ClipboardMark ours, typename S::Window target,
                std::function<void()> onRead) {
    const auto record = system.lastOffer();
    *record = {true, ours, target, std::chrono::steady_clock::now(), std::nullopt};
    system.onClipboardRead(ours, target, [record, onRead = std::move(onRead)] {
        if (!record->read)
            record->read = std::chrono::steady_clock::now();
        if (onRead)
            onRead();
    });
}

// A paste key that the target handles late reads whatever the clipboard holds by then. Offering
// a new dictation before the target has read the one before would paste the new one twice into
// a busy target and lose the first; into another target, the busy one would get the new
// dictation, or the earlier clipboard once that came back. So the dictation before, until its
// target has read it (and had the grace for a second read) or its unread bound has passed:
// - blocks a new dictation into the same target, which waits for that read: a busy target
//   shows nothing before it reads anyway, and so the texts arrive in their order. The wait is
//   polled, never blocking the caller's thread, and ends by the unread bound at the latest;
// - makes a dictation into another target, or one whose wait ran into the bound, or one that
//   finds the dictation before replaced unread (the user copied something), be typed: typing
//   leaves the clipboard to the late paste key, and its keys queue after that key.
// A dictation that comes once the bound has passed pastes as usual: the bound is where a read
// is no longer expected, and the earlier clipboard came back then too.
// True: the clipboard is free for the new dictation; false: leave it alone and type. Either may
// come after a wait, during which the focus may have moved.
template <System S>
typename S::template Task<bool> clipboardTurn(S system, typename S::Window target) {
    using Clock = std::chrono::steady_clock;
    bool waited = false;
    const auto record = system.lastOffer();
    while (true) {
        const auto& last = *record;
        if (!last.sent)
            co_return true;
        const Clock::time_point now = Clock::now();
        if (last.read) {
            const Clock::time_point settled = *last.read + kClipboardReadGrace;
            if (now >= settled)
                co_return true;
            waited = true;
            co_await system.sleep(std::chrono::ceil<std::chrono::milliseconds>(settled - now));
            continue;
        }
        if (now >= last.offered + kClipboardUnreadBound)
            co_return !waited;
        if (last.target != target || !system.clipboardStillHolds(last.mark))
            co_return false;
        waited = true;
        co_await system.sleep(kPreviousReadPoll);
    }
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

// Pastes `text` into the focused window through the clipboard. With `restoreClipboard`, the
// earlier clipboard, every format of it, comes back once the target has read the dictation.
// Typed instead into a terminal, over a clipboard whose content could not be kept, and while
// the dictation before is still due to be read by a target (clipboardTurn). False, with no keys
// sent, when the clipboard could not be set or the focus, moved during a wait, could not be
// given back; false, with the dictation left on the clipboard, when the paste key could not be
// sent.
template <System S>
typename S::template Task<bool> paste(S system, typename S::Text text, bool restoreClipboard) {
    const typename S::Window target = system.activeWindow();
    if (system.isTerminal(target))
        co_return co_await system.typeText(text);
    const bool clipboardFree = co_await clipboardTurn(system, target);
    if (system.activeWindow() != target) {
        if (!co_await restoreFocus(system, target))
            co_return false;
    }
    if (!clipboardFree)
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
    std::function<void()> onRead;
    if (earlier.saved)
        std::tie(restoreOff, onRead) = putBackAfterRead(system, ours, std::move(*earlier.saved));
    watchOffer(system, ours, target, std::move(onRead));
    co_await system.sleep(kPasteSettle);
    if (system.sendPaste())
        co_return true;
    // The user pastes the dictation by hand from here; no key of ours will read it.
    if (restoreOff)
        *restoreOff = true;
    system.lastOffer()->sent = false;
    co_return false;
}

} // namespace voxate::delivery
