#include "delivery/windows/clipboard_win.h"

#include "delivery/windows/resources_win.h"

#include <cstring>
#include <cwchar>

namespace voxate::win {

bool WinClipboard::openClipboard(OpenClipboardFn open) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (open(nullptr) != 0)
            return true;
        // The holder usually lets go within a few milliseconds; the caller is the UI thread,
        // so the total wait stays bounded.
        Sleep(kOpenRetryMs);
    }
    return false;
}

bool WinClipboard::clipboardSet(std::wstring_view text) {
    // The block is filled before the clipboard is opened and emptied: a failed allocation then
    // leaves the user's clipboard as it was instead of empty.
    GlobalBlock block((text.size() + 1) * sizeof(wchar_t));
    if (!block)
        return false;
    {
        const GlobalLockGuard lock(block.get());
        auto* units = static_cast<wchar_t*>(lock.get());
        if (units == nullptr)
            return false;
        // Unit by unit, as it stands: an unpaired surrogate is the caller's text too.
        std::memcpy(units, text.data(), text.size() * sizeof(wchar_t));
        units[text.size()] = L'\0';
    }

    const ClipboardSession session(openClipboard());
    if (!session)
        return false;
    EmptyClipboard();
    if (SetClipboardData(CF_UNICODETEXT, block.get()) == nullptr)
        return false;
    block.release();
    return true;
}

std::optional<std::wstring> WinClipboard::clipboardGet() {
    const ClipboardSession session(openClipboard());
    if (!session)
        return std::nullopt;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr)
        return std::nullopt;
    const GlobalLockGuard lock(data);
    const auto* units = static_cast<const wchar_t*>(lock.get());
    if (units == nullptr)
        return std::nullopt;
    // Bounded by the block's size: a writer that left out the terminating zero must not make
    // us read past the block.
    const SIZE_T capacity = GlobalSize(data) / sizeof(wchar_t);
    const std::size_t length = capacity != 0 ? wcsnlen(units, capacity) : wcslen(units);
    return std::wstring(units, length);
}

} // namespace voxate::win
