/*
 * Builds keyboard input as lists of small functions, each filling one INPUT record, and passes a
 * whole list to the SendInput seam in one call. The batch builders send nothing themselves;
 * records come into being when _send runs the list. _releaseStuckModifiers reads the live key
 * state and sends at once, so it must run before the keys it clears the way for.
 */
#include "delivery/windows/keyboard_win.h"

#include <array>

namespace voxate::win {

void _key(INPUT& slot, WORD virtualKey, bool up) {
    slot.type = INPUT_KEYBOARD;
    slot.ki.wVk = virtualKey;
    slot.ki.wScan = 0;
    slot.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    slot.ki.time = 0;
    slot.ki.dwExtraInfo = 0;
}

void _unicode(INPUT& slot, wchar_t unit, bool up) {
    slot.type = INPUT_KEYBOARD;
    // A virtual key beside KEYEVENTF_UNICODE makes some targets see a different key.
    slot.ki.wVk = 0;
    slot.ki.wScan = static_cast<WORD>(unit);
    slot.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    slot.ki.time = 0;
    slot.ki.dwExtraInfo = 0;
}

bool _send(const SendInputFn& sendInput, const std::vector<RecordFiller>& fillers) {
    std::vector<INPUT> records(fillers.size()); // zero-filled
    for (std::size_t i = 0; i < fillers.size(); ++i)
        fillers[i](records[i]);
    const UINT taken = sendInput(static_cast<UINT>(records.size()), records.data(),
                                 static_cast<int>(sizeof(INPUT)));
    return taken == records.size();
}

ModifierRelease _releaseStuckModifiers(const SendInputFn& sendInput) {
    static constexpr std::array<WORD, 3> kModifiers{VK_SHIFT, VK_MENU, VK_CONTROL};
    std::vector<RecordFiller> releases;
    for (const WORD key : kModifiers) {
        // The high bit means the key is down at this moment; the other bits are ignored.
        if ((static_cast<unsigned short>(GetAsyncKeyState(key)) & 0x8000u) != 0)
            releases.emplace_back([key](INPUT& slot) { _key(slot, key, true); });
    }
    if (releases.empty())
        return ModifierRelease::noneHeld;
    // If two of three releases are taken, the result is still refused, though those two keys are
    // already up.
    return _send(sendInput, releases) ? ModifierRelease::released : ModifierRelease::refused;
}

std::vector<RecordFiller> ctrlVBatch() {
    return {
        [](INPUT& slot) { _key(slot, VK_CONTROL); },
        [](INPUT& slot) { _key(slot, kKeyV); },
        [](INPUT& slot) { _key(slot, kKeyV, true); },
        [](INPUT& slot) { _key(slot, VK_CONTROL, true); },
    };
}

std::vector<RecordFiller> unicodeBatch(std::wstring_view units) {
    std::vector<RecordFiller> fillers;
    fillers.reserve(units.size() * 2);
    for (const wchar_t unit : units) {
        // Captured by value, because the filler runs after this loop has ended. A surrogate pair
        // is two units and gives four records.
        fillers.emplace_back([unit](INPUT& slot) { _unicode(slot, unit); });
        fillers.emplace_back([unit](INPUT& slot) { _unicode(slot, unit, true); });
    }
    return fillers;
}

} // namespace voxate::win
