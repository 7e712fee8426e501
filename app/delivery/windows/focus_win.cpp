#include "delivery/windows/focus_win.h"

#include "delivery/windows/resources_win.h"

namespace voxate::win {

HWND foregroundWindow() { return GetForegroundWindow(); }

bool isOwnWindow(HWND window) {
    if (window == nullptr)
        return false;
    DWORD process = 0; // stays 0 for a handle that is no window, and 0 is never this process
    GetWindowThreadProcessId(window, &process);
    return process == GetCurrentProcessId();
}

bool _requestForeground(HWND window) {
    if (window == nullptr || IsWindow(window) == 0)
        return false;
    if (IsIconic(window) != 0)
        ShowWindow(window, SW_RESTORE);
    const DWORD self = GetCurrentThreadId();
    const DWORD owner = GetWindowThreadProcessId(window, nullptr);
    {
        // Joined input lets this thread hand the foreground over even when it is not in front.
        const ThreadInputAttachment attachment(self, owner);
        SetForegroundWindow(window);
        BringWindowToTop(window);
    }
    // WORKAROUND: Wine 8 was seen to leave no foreground window at all after
    // SetForegroundWindow while attached to another process's thread; asking once more after
    // detaching brought the window to the front. Only when it is not in front already, so on
    // Windows (and where Wine behaves) this changes nothing.
    if (GetForegroundWindow() != window)
        SetForegroundWindow(window);
    return true;
}

} // namespace voxate::win
