#pragma once

// Key presses for the Windows tests, as the keyboard would send them.

#include <windows.h>

#include <initializer_list>
#include <iterator>
#include <vector>

namespace voxate::win::test {

// Presses `keys` in order and releases them in reverse, all as one batch of input, so that no
// key can stay held if the test stops halfway.
inline void pressKeys(std::initializer_list<WORD> keys) {
    std::vector<INPUT> inputs;
    const auto key = [](WORD vk, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        return input;
    };
    for (const WORD vk : keys)
        inputs.push_back(key(vk, false));
    for (auto vk = std::rbegin(keys); vk != std::rend(keys); ++vk)
        inputs.push_back(key(*vk, true));
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

} // namespace voxate::win::test
