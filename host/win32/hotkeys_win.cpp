/*
 * Registers hotkeys without a window, so presses land in the queue of the thread that called add,
 * and keeps their ids to recognise and release them. One registry therefore belongs to one thread,
 * the one that reads those messages. Masking the modifier release needs no registry: it works from
 * the message and the live key state.
 */
#include "hotkeys_win.h"

#include <algorithm>

namespace voxate::host {

HotkeyRegistry::Registration HotkeyRegistry::add(UINT modifiers, UINT virtualKey) {
    const int id = _nextId;
    if (!RegisterHotKey(nullptr, id, modifiers | MOD_NOREPEAT, virtualKey))
        return {0, GetLastError()};
    // Moves on only after success, so a refused id is used for the next attempt. releaseAll does
    // not reset it, so a late message for a released hotkey can't match a newer one.
    ++_nextId;
    _ids.push_back(id);
    return {id, ERROR_SUCCESS};
}

void HotkeyRegistry::releaseAll() {
    for (const int id : _ids)
        UnregisterHotKey(nullptr, id);
    _ids.clear();
}

int HotkeyRegistry::pressed(const MSG& message) const {
    // Hotkeys registered without a window come to the thread, with no window named.
    if (message.message != WM_HOTKEY || message.hwnd != nullptr)
        return 0;
    const int id = static_cast<int>(message.wParam);
    return std::ranges::find(_ids, id) != _ids.end() ? id : 0;
}

bool maskModifierRelease(const MSG& message) {
    if (message.message != WM_HOTKEY)
        return false;
    const auto held = [](int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; };
    const UINT modifiers = LOWORD(message.lParam);
    const bool altHeld = (modifiers & MOD_ALT) && held(VK_MENU);
    const bool windowsHeld = (modifiers & MOD_WIN) && (held(VK_LWIN) || held(VK_RWIN));
    if (!altHeld && !windowsHeld)
        return false;
    INPUT keys[2]{};
    for (INPUT& key : keys) {
        key.type = INPUT_KEYBOARD;
        key.ki.wVk = kUnassignedKey;
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    return SendInput(2, keys, sizeof(INPUT)) == 2;
}

} // namespace voxate::host
