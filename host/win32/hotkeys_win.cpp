#include "hotkeys_win.h"

#include <algorithm>

namespace voxate::host {

HotkeyRegistry::Registration HotkeyRegistry::add(UINT modifiers, UINT virtualKey) {
    const int id = _nextId;
    if (!RegisterHotKey(nullptr, id, modifiers | MOD_NOREPEAT, virtualKey))
        return {0, GetLastError()};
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

} // namespace voxate::host
