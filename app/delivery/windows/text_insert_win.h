#pragma once

#include "platform/text_insert.h"

#include <memory>

namespace voxate {

namespace win {
class ClipboardOwner;
} // namespace win

// TextInsert on Windows: the flows of delivery_win.h run on Qt's event loop.
class TextInsertWin final : public TextInsert {
public:
    TextInsertWin();
    // Renders a dictation still on offer on the clipboard, so that it outlives the program.
    ~TextInsertWin() override;

    QCoro::Task<bool> clipboardSet(QString text) override;
    QCoro::Task<std::optional<QString>> clipboardGet() override;
    QCoro::Task<bool> paste(QString text, bool restoreClipboard = true) override;
    QCoro::Task<bool> type(QString text) override;
    QCoro::Task<bool> restoreFocus(WindowHandle window) override;
    WindowHandle foregroundWindow() override;
    bool isOwnWindow(WindowHandle window) override;
    bool runsElevated(WindowHandle window) override;

private:
    // Created on the UI thread, whose event loop dispatches the clipboard's render requests to
    // it; shared with the flows (and their restore timers) that still use it.
    std::shared_ptr<win::ClipboardOwner> _clipboardOwner;
};

} // namespace voxate
