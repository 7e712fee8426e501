#pragma once

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>

namespace voxate {

// A native window handle of any application; 0 means none.
using WindowHandle = std::uintptr_t;

// Puts text into other applications' windows: the clipboard, synthesized keystrokes, and
// giving a window the focus back. Failures that happen in ordinary use (the clipboard busy, a
// window gone, the focus refused) are false or none, never errors.
class TextInsert {
public:
    virtual ~TextInsert() = default;

    // Puts `text` on the clipboard; false when the clipboard could not be had. Waits, if it
    // must, without blocking the event loop.
    virtual QCoro::Task<bool> clipboardSet(QString text) = 0;
    // The clipboard's text; none when it holds no text or could not be had in time. Waits, if
    // it must, without blocking the event loop.
    virtual QCoro::Task<std::optional<QString>> clipboardGet() = 0;

    // Pastes `text` into the focused window through the clipboard, putting the earlier
    // clipboard text back afterwards when `restoreClipboard` is true.
    virtual QCoro::Task<bool> paste(QString text, bool restoreClipboard = true) = 0;
    // Types `text` into the focused window as keystrokes.
    virtual QCoro::Task<bool> type(QString text) = 0;
    // Brings `window` to the front with the keyboard focus; true when it has it.
    virtual QCoro::Task<bool> restoreFocus(WindowHandle window) = 0;

    // The window that has the keyboard focus now.
    virtual WindowHandle foregroundWindow() = 0;
    // Whether `window` belongs to this process.
    virtual bool isOwnWindow(WindowHandle window) = 0;
    // Whether keys sent to `window` would be dropped without a word: its program runs with
    // higher rights than this one (on Windows, a higher integrity level, as administrator).
    virtual bool runsElevated(WindowHandle) { return false; }
};

} // namespace voxate
