// The global hotkey registry against the real system: a press synthesized with SendInput
// arrives as WM_HOTKEY with the registry's id, a combination another holder has is refused with
// the system's reason, and what a registry held is free again after it. (That a held key fires
// once, MOD_NOREPEAT, is Windows' own: Wine 8 passes every repeated key-down on.) And the window
// the user was in when pressing Alt+Space is left as it was by the Alt release that follows: a
// real program with a menu bar, Wine's Notepad, keeps taking what is typed.

#include "hotkeys_win.h"
#include "keys_win.h"
#include "notepad_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace voxate::host {
namespace {

using namespace std::chrono_literals;
using win::test::Notepad;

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

// Polls `done`, serving this thread's messages meanwhile, for `wait` at most.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds wait = 10s) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void sendKey(WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
}

// How the user lets the keys go after Alt+Space, and whether the hotkey's Alt release is masked.
struct Release {
    const char* what;
    bool altFirst;
    bool masked;
    // Whether a panel of this thread takes the focus as the hotkey arrives, and gives it back
    // to Notepad once the keys are up, as Voxate's dictation panel does.
    bool panel;
    // What Notepad is left in: menu mode, or taking the next key typed as text.
    bool menuMode;
};

void PrintTo(const Release& release, std::ostream* out) { *out << release.what; }

class AltSpaceOverNotepad : public testing::TestWithParam<Release> {};

TEST_P(AltSpaceOverNotepad, LeavesTheWindowInFrontAsItWas) {
    const Release& release = GetParam();
    HotkeyRegistry registry;
    const auto altSpace = registry.add(MOD_ALT, VK_SPACE);
    ASSERT_TRUE(altSpace) << "error " << altSpace.error;
    Notepad notepad;
    ASSERT_NE(notepad.window, nullptr) << "Notepad did not show its window";
    ASSERT_NE(notepad.text, nullptr);
    SetForegroundWindow(notepad.window);
    ASSERT_TRUE(waitUntil([&] { return GetForegroundWindow() == notepad.window; }));

    // The user holds Alt and Space, and lets them go only after the hotkey has come.
    sendKey(VK_MENU, false);
    sendKey(VK_SPACE, false);
    bool masked = false;
    HWND panel = nullptr;
    const bool arrived = waitUntil([&] {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (registry.pressed(message) == altSpace.id) {
                masked = release.masked && maskModifierRelease(message);
                // Shown and activated within the hotkey, while Alt is held: the system lets the
                // thread the hotkey came to take the foreground then.
                if (release.panel) {
                    panel = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"panel",
                                            WS_POPUP | WS_VISIBLE, 100, 100, 300, 120, nullptr,
                                            nullptr, GetModuleHandleW(nullptr), nullptr);
                    SetForegroundWindow(panel);
                }
                return true;
            }
            DispatchMessageW(&message);
        }
        return false;
    });
    if (release.panel) {
        EXPECT_TRUE(waitUntil([&] { return GetForegroundWindow() == panel; }))
            << "the panel did not take the focus";
    }
    const WORD first = release.altFirst ? VK_MENU : VK_SPACE;
    sendKey(first, true);
    sendKey(first == VK_MENU ? VK_SPACE : VK_MENU, true);
    ASSERT_TRUE(arrived) << "Alt+Space never arrived";
    EXPECT_EQ(masked, release.masked) << "Alt was held, so its release needed masking";
    if (panel) {
        // The dictation is over: the panel goes and the focus returns to where the user was.
        waitUntil([] { return (GetAsyncKeyState(VK_MENU) & 0x8000) == 0; });
        DestroyWindow(panel);
        SetForegroundWindow(notepad.window);
        EXPECT_TRUE(waitUntil([&] { return GetForegroundWindow() == notepad.window; }));
    }

    // The next key typed; the polling ends as soon as Notepad shows either outcome.
    win::test::pressKeys({'1'});
    waitUntil(
        [&] { return notepad.typed().find(L'1') != std::wstring::npos || notepad.inMenuMode(); });
    const bool inMenuMode = notepad.inMenuMode();
    if (inMenuMode) {
        // Out of the menu again, so that nothing is left for the next test.
        win::test::pressKeys({VK_ESCAPE});
        win::test::pressKeys({VK_ESCAPE});
    }
    EXPECT_EQ(inMenuMode, release.menuMode);
    EXPECT_EQ(notepad.typed(), release.menuMode ? L"" : L"1");
}

// The unmasked case is the system's own behaviour, which the masking answers: a lone Alt
// release puts the window's menu bar into menu mode ("File" highlighted), and the next key goes
// to the menu rather than to the text.
INSTANTIATE_TEST_SUITE_P(
    HotkeyRegistry, AltSpaceOverNotepad,
    testing::Values(Release{"AltReleasedFirst", true, true, false, false},
                    Release{"SpaceReleasedFirst", false, true, false, false},
                    Release{"PanelTakesTheFocusAndGivesItBack", true, true, true, false},
                    Release{"AltReleasedFirstUnmasked", true, false, false, true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(HotkeyRegistry, NoKeyIsTypedForAHotkeyWithoutAltOrItsModifierReleased) {
    struct Case {
        const char* what;
        UINT modifiers;
    };
    // Nothing held here: whatever the hotkey's modifiers, there is no release to mask.
    for (const auto& [what, modifiers] :
         {Case{"Control", MOD_CONTROL}, Case{"Alt already released", MOD_ALT},
          Case{"Windows key already released", MOD_WIN}}) {
        const MSG message{nullptr, WM_HOTKEY, 1, MAKELPARAM(modifiers, VK_SPACE), 0, {}};
        EXPECT_FALSE(maskModifierRelease(message)) << what;
    }
    EXPECT_FALSE(maskModifierRelease(MSG{nullptr, WM_KEYDOWN, VK_MENU, 0, 0, {}}));
}

} // namespace
} // namespace voxate::host
