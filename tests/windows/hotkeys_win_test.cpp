// The global hotkey registry against the real system: a press synthesized with SendInput
// arrives as WM_HOTKEY with the registry's id, a combination another holder has is refused with
// the system's reason, and what a registry held is free again after it. (That a held key fires
// once, MOD_NOREPEAT, is Windows' own: Wine 8 passes every repeated key-down on.)

#include "hotkeys_win.h"
#include "keys_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace voxate::host {
namespace {

using namespace std::chrono_literals;

// The ids of the WM_HOTKEY messages `registry` recognises among those that reach this thread
// within `wait`.
std::vector<int> hotkeysWithin(const HotkeyRegistry& registry, std::chrono::milliseconds wait) {
    std::vector<int> ids;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (const int id = registry.pressed(message))
                ids.push_back(id);
            DispatchMessageW(&message);
        }
        std::this_thread::sleep_for(10ms);
    }
    return ids;
}

// Another program's claim on a combination: a registry in a thread of its own, as hotkeys
// belong to the thread that registered them. Win32 events hand over between the threads.
class OtherHolder {
public:
    OtherHolder(UINT modifiers, UINT key) {
        _thread = std::thread([this, modifiers, key] {
            HotkeyRegistry registry;
            _held = static_cast<bool>(registry.add(modifiers, key));
            SetEvent(_ready);
            WaitForSingleObject(_release, 30'000);
        });
        WaitForSingleObject(_ready, 10'000);
    }
    ~OtherHolder() {
        SetEvent(_release);
        _thread.join();
        CloseHandle(_ready);
        CloseHandle(_release);
    }
    OtherHolder(const OtherHolder&) = delete;
    OtherHolder& operator=(const OtherHolder&) = delete;

    bool held() const { return _held; }

private:
    HANDLE _ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE _release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> _held = false;
    std::thread _thread;
};

TEST(HotkeyRegistry, AltSpaceArrivesAsItsOwnIdAndOtherMessagesAreNotTakenForIt) {
    HotkeyRegistry registry;
    const auto altSpace = registry.add(MOD_ALT, VK_SPACE);
    ASSERT_TRUE(altSpace) << "error " << altSpace.error;
    const auto controlF12 = registry.add(MOD_CONTROL, VK_F12);
    ASSERT_TRUE(controlF12);
    EXPECT_NE(altSpace.id, controlF12.id);

    win::test::pressKeys({VK_MENU, VK_SPACE});
    EXPECT_EQ(hotkeysWithin(registry, 1500ms), std::vector<int>{altSpace.id});

    struct Case {
        const char* what;
        MSG message;
    };
    const HWND someWindow = GetDesktopWindow();
    for (const auto& [what, message] : {
             Case{"another message", MSG{nullptr, WM_KEYDOWN, WPARAM(altSpace.id), 0, 0, {}}},
             Case{"an id of no registration", MSG{nullptr, WM_HOTKEY, 999, 0, 0, {}}},
             Case{"a window's own hotkey",
                  MSG{someWindow, WM_HOTKEY, WPARAM(altSpace.id), 0, 0, {}}},
         }) {
        EXPECT_EQ(registry.pressed(message), 0) << what;
    }
}

TEST(HotkeyRegistry, ACombinationHeldElsewhereIsRefusedWithTheSystemsReasonAndFreedAfterIt) {
    HotkeyRegistry registry;
    {
        OtherHolder other(MOD_ALT, VK_SPACE);
        ASSERT_TRUE(other.held());
        const auto refused = registry.add(MOD_ALT, VK_SPACE);
        EXPECT_FALSE(refused);
        EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
    }
    // The other holder's registry is gone with its thread, and gave the combination back.
    const auto taken = registry.add(MOD_ALT, VK_SPACE);
    EXPECT_TRUE(taken) << "error " << taken.error;

    registry.releaseAll();
    OtherHolder afterRelease(MOD_ALT, VK_SPACE);
    EXPECT_TRUE(afterRelease.held()) << "releaseAll kept the combination";
}

} // namespace
} // namespace voxate::host
