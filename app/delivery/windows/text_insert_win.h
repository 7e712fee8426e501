#pragma once

#include "platform/text_insert.h"

namespace voxate {

// TextInsert on Windows: the flows of delivery_win.h run on Qt's event loop.
class TextInsertWin final : public TextInsert {
public:
    QCoro::Task<bool> clipboardSet(QString text) override;
    QCoro::Task<std::optional<QString>> clipboardGet() override;
    QCoro::Task<bool> paste(QString text, bool restoreClipboard = true) override;
    QCoro::Task<bool> type(QString text) override;
    QCoro::Task<bool> restoreFocus(WindowHandle window) override;
    WindowHandle foregroundWindow() override;
    bool isOwnWindow(WindowHandle window) override;
};

} // namespace voxate
