// A program of its own for the tests that cross process boundaries.
//   voxate_win_target.exe TITLE [multiline]   a target window (the focus hand-over, the
//       own-window test, a busy target); it lives until its window is closed, and never longer
//       than a minute, should its test be gone.
//   voxate_win_target.exe --read-clipboard EXPECTED   a clipboard reader that is not the
//       target, as a clipboard monitor is: opens the clipboard with a window of its own, reads
//       its Unicode text, and exits with 0 when that is EXPECTED, 1 when it is something else,
//       2 when there is none.

#include "test_window_win.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

int readClipboard(const std::wstring& expected) {
    HWND window = CreateWindowExW(0, L"STATIC", L"voxate reader", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    int result = 2;
    for (int attempt = 0; attempt < 100 && OpenClipboard(window) == 0; ++attempt)
        Sleep(20);
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
        const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
        result = text != nullptr && expected == text ? 0 : 1;
        GlobalUnlock(data);
    }
    CloseClipboard();
    DestroyWindow(window);
    return result;
}

} // namespace

int main() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    const std::wstring first = count > 1 ? arguments[1] : L"voxate target";
    const std::wstring second = count > 2 ? arguments[2] : L"";
    LocalFree(arguments);

    if (first == L"--read-clipboard")
        return readClipboard(second);
    if (voxate::win::test::createTargetWindow(first, second == L"multiline") == nullptr)
        return 1;
    SetTimer(nullptr, 0, 60'000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(2); });
    voxate::win::test::runMessageLoop();
    return 0;
}
