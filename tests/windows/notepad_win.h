#pragma once

// Wine's Notepad, in a process of its own: a real Windows program with a menu bar and a text
// field, for the cases that must hold over a program the user really has in front.

#include <windows.h>

#include <chrono>
#include <iterator>
#include <string>
#include <thread>

namespace voxate::win::test {

class Notepad {
public:
    Notepad() {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        wchar_t command[] = L"notepad.exe";
        if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &_process))
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!window && std::chrono::steady_clock::now() < deadline) {
            EnumWindows(
                [](HWND candidate, LPARAM self) -> BOOL {
                    auto& notepad = *reinterpret_cast<Notepad*>(self);
                    DWORD process = 0;
                    const DWORD thread = GetWindowThreadProcessId(candidate, &process);
                    if (process != notepad._process.dwProcessId || !IsWindowVisible(candidate))
                        return TRUE;
                    notepad.window = candidate;
                    notepad.thread = thread;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(this));
            if (!window)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        text = FindWindowExW(window, nullptr, L"Edit", nullptr);
    }
    ~Notepad() {
        if (!_process.hProcess)
            return;
        // Ended outright: closing would ask whether to keep the typed text.
        TerminateProcess(_process.hProcess, 0);
        WaitForSingleObject(_process.hProcess, 10'000);
        CloseHandle(_process.hThread);
        CloseHandle(_process.hProcess);
    }
    Notepad(const Notepad&) = delete;
    Notepad& operator=(const Notepad&) = delete;

    std::wstring typed() const {
        wchar_t buffer[1024]{};
        SendMessageTimeoutW(text, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer),
                            SMTO_ABORTIFHUNG, 2000, nullptr);
        return buffer;
    }
    bool inMenuMode() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return GetGUIThreadInfo(thread, &info) &&
               ((info.flags & GUI_INMENUMODE) != 0 || info.hwndMenuOwner != nullptr);
    }

    HWND window = nullptr;
    HWND text = nullptr;
    DWORD thread = 0;

private:
    PROCESS_INFORMATION _process{};
};

} // namespace voxate::win::test
