#pragma once

// Windows of other applications: which one is in front, whose they are, and asking for one to
// come to the front. Qt-free: the Windows application and the tests under Wine share it.

#include <windows.h>

namespace voxate::win {

HWND foregroundWindow();
// Whether `window` was created by a thread of this process; false for null.
bool isOwnWindow(HWND window);
// Un-minimizes `window` and asks for it to become the foreground window, with this thread's
// input joined to the window's thread meanwhile. False when `window` is null or no window.
bool _requestForeground(HWND window);

} // namespace voxate::win
