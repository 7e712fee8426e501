#pragma once

// The Windows clipboard's Unicode text, and nothing else. Qt-free: the Windows application and
// the tests under Wine share it.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace voxate::win {

class WinClipboard final {
public:
    using OpenClipboardFn = BOOL(WINAPI*)(HWND);

    static constexpr int kOpenAttempts = 12;
    static constexpr DWORD kOpenRetryMs = 20;

    // Puts `text` (UTF-16, taken unit by unit) on the clipboard; false when it could not.
    static bool clipboardSet(std::wstring_view text);
    // The clipboard's Unicode text up to its first zero unit; none without text or access.
    static std::optional<std::wstring> clipboardGet();

    // Opens the clipboard with no owner, retrying while someone else holds it; blocks for up to
    // about 240 ms. `open` is OpenClipboard except in tests that count the attempts.
    static bool openClipboard(OpenClipboardFn open = &OpenClipboard);
};

} // namespace voxate::win
