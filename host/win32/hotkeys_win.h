#pragma once

// Global hotkeys of the calling thread, free of Qt so that the Wine tree tests them against the
// real system. A press arrives as WM_HOTKEY in the thread's message queue; a held key fires once
// (MOD_NOREPEAT), and everything registered is given back when the registry goes.

#include <windows.h>

#include <vector>

namespace voxate::host {

class HotkeyRegistry final {
public:
    HotkeyRegistry() = default;
    ~HotkeyRegistry() { releaseAll(); }
    HotkeyRegistry(const HotkeyRegistry&) = delete;
    HotkeyRegistry& operator=(const HotkeyRegistry&) = delete;

    // The id of the new hotkey, or 0 with the system's reason (ERROR_HOTKEY_ALREADY_REGISTERED
    // when another program holds the combination).
    struct Registration {
        int id = 0;
        DWORD error = ERROR_SUCCESS;
        explicit operator bool() const { return id != 0; }
    };
    // `modifiers`: MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN; MOD_NOREPEAT is always added.
    Registration add(UINT modifiers, UINT virtualKey);

    // Gives back every hotkey of this registry.
    void releaseAll();

    // The id of the registry's hotkey that `message` announces; 0 for any other message.
    int pressed(const MSG& message) const;

private:
    // Small sequential ids: they never collide, unlike ids hashed from a name.
    int _nextId = 1;
    std::vector<int> _ids;
};

// Alt, or the Windows key, let go with no other key between its press and its release, makes the
// system act on the release: the window in front puts its menu bar into menu mode (Alt), the
// start menu opens (Windows key). A hotkey's own key never reaches that window, so the release
// that follows a hotkey is such a lone one. Called as the hotkey `message` (WM_HOTKEY) arrives,
// while its modifiers are still held, this types a key that means nothing to any program (a
// virtual key the system leaves unassigned) so that the release is no longer alone. True when
// it typed the key; false when the hotkey has neither modifier or they are already released.
bool maskModifierRelease(const MSG& message);

// The virtual key typed by maskModifierRelease.
inline constexpr WORD kUnassignedKey = 0xE8;

} // namespace voxate::host
