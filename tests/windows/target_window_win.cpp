// A target window in a process of its own, for the tests that cross process boundaries (the
// focus hand-over, the own-window test): voxate_win_target.exe TITLE [multiline]. It lives until
// its window is closed, and never longer than a minute, should its test be gone.

#include "test_window_win.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

int main() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    const std::wstring title = count > 1 ? arguments[1] : L"voxate target";
    const bool multiline = count > 2 && std::wstring(arguments[2]) == L"multiline";
    LocalFree(arguments);

    if (voxate::win::test::createTargetWindow(title, multiline) == nullptr)
        return 1;
    SetTimer(nullptr, 0, 60'000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(2); });
    voxate::win::test::runMessageLoop();
    return 0;
}
