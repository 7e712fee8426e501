#pragma once

// The dictation on the clipboard, rendered only when a program reads it: a message-only window
// of ours owns the clipboard meanwhile and learns from each render who read it. That read is
// what tells when the earlier clipboard may come back, however late a busy target handles the
// paste key. Qt-free: the Windows application and the tests under Wine share it.

#include "delivery/delivery_flow.h"
#include "delivery/windows/clipboard_win.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace voxate::win {

class ClipboardOwner final {
public:
    // Identifies one offer of a text; 0 is none.
    using Mark = std::uint64_t;
    using Content = delivery::ClipboardContent<SavedClipboard>;

    // Creates the window on the calling thread, whose message loop must run for the clipboard
    // to be rendered: the UI thread's event loop in the application.
    ClipboardOwner();
    // Renders a text still on offer first, so that it outlives us.
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    HWND window() const { return _window; }

    // On a clipboard this thread opened with window() as its owner: empties it and offers
    // `text`, rendered when it is first read. 0 when the clipboard did not take it.
    Mark offerOpened(std::wstring text);
    // Whether the clipboard still holds the offer `mark`, rendered or not.
    bool holds(Mark mark) const;
    // The offer on the clipboard now, or 0.
    Mark current() const;
    // Calls `job` when the program of `target` is handed the text of offer `mark`. Only the
    // first read of an offer is seen: after it the clipboard holds the rendered text.
    void watchReads(Mark mark, HWND target, std::function<void()> job);
    // What a paste found on the clipboard just now, with the clipboard closed again: the next
    // offer replaces it, unless the clipboard changes in between.
    void noteReplaced(std::shared_ptr<const Content> content);
    // What the offer on the clipboard now replaced, as noted; null when none was noted. A paste
    // over a dictation whose restore is still due keeps this, the user's content, instead of
    // the dictation.
    std::shared_ptr<const Content> replacedByCurrent() const;
    // What the delivery flow remembers of its last offer through this owner, for the next paste:
    // whether its target has read it yet.
    const std::shared_ptr<delivery::LastOffer<Mark, HWND>>& lastOffer() const { return _lastOffer; }
    // Renders a text still on offer as plain data, so that it stays on the clipboard once we
    // are gone; also what WM_RENDERALLFORMATS does.
    void renderAll();

private:
    static LRESULT CALLBACK _proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void _render();
    void _forget();

    HWND _window = nullptr;
    Mark _lastMark = 0;
    Mark _offer = 0;
    bool _rendered = false;
    std::wstring _text;
    Mark _watched = 0;
    DWORD _watchedProcess = 0;
    std::function<void()> _onRead;
    std::shared_ptr<const Content> _noted;
    DWORD _notedSequence = 0;
    std::shared_ptr<const Content> _replaced;
    std::shared_ptr<delivery::LastOffer<Mark, HWND>> _lastOffer =
        std::make_shared<delivery::LastOffer<Mark, HWND>>();
};

// The reader's process, from the window it opened the clipboard with; 0 when it opened it with
// no window. Pure apart from the lookup, for the tests.
DWORD clipboardReaderProcess(HWND openWindow);

} // namespace voxate::win
