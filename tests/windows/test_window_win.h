#pragma once

// A target window as a user's editor would be: a top-level window whose keyboard focus is an
// EDIT control. Shared by the tests (in a thread of their own) and by the helper program that
// puts one into another process.

#include <windows.h>

#include <string>

namespace voxate::win::test {

inline constexpr wchar_t kTargetClass[] = L"VoxateTestTarget";
// Posted to a target's frame: its thread is busy (handles nothing) for wParam milliseconds, as
// an application is that is saving or loading just when a dictation ends.
inline constexpr UINT kBusyMessage = WM_APP + 1;

inline LRESULT CALLBACK targetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETFOCUS:
        // The typed keys go to the EDIT, as in an editor, not to the frame.
        SetFocus(GetWindow(window, GW_CHILD));
        return 0;
    case WM_SIZE:
        MoveWindow(GetWindow(window, GW_CHILD), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case kBusyMessage:
        Sleep(static_cast<DWORD>(wParam));
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// A shown, activated target window with its EDIT focused; owned by the calling thread.
inline HWND createTargetWindow(const std::wstring& title, bool multiline) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = targetProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kTargetClass;
    RegisterClassExW(&windowClass); // fails harmlessly when another thread registered it
    HWND frame = CreateWindowExW(0, kTargetClass, title.c_str(), WS_OVERLAPPEDWINDOW, 100, 100, 400,
                                 200, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (frame == nullptr)
        return nullptr;
    const DWORD editStyle = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL |
                            (multiline ? ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN : 0);
    CreateWindowExW(0, L"EDIT", L"", editStyle, 0, 0, 400, 200, frame, nullptr,
                    windowClass.hInstance, nullptr);
    ShowWindow(frame, SW_SHOWNORMAL);
    UpdateWindow(frame);
    SetForegroundWindow(frame);
    SetFocus(GetWindow(frame, GW_CHILD));
    return frame;
}

inline void runMessageLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

} // namespace voxate::win::test
