#pragma once

#include <QKeyCombination>
#include <QString>

#include <functional>

namespace voxate {

// A system-wide key combination: it fires whichever application has the focus. Modifiers are
// Ctrl, Alt, Shift and Meta (the Windows key).
struct HotKey {
    QKeyCombination combination{Qt::AltModifier, Qt::Key_Space};
    QString identifier; // unique per registration
};

// Global hotkeys, registered with the system for this application.
class HotkeyService {
public:
    virtual ~HotkeyService() = default;

    // Registers `hotKey`; `onKeyDown` runs on the event loop at every press (once per press,
    // however long the keys are held). Returns the system's reason when the combination could
    // not be had (another program holds it, or the key is unknown), or an empty text on success.
    virtual QString registerHotKey(const HotKey& hotKey, std::function<void()> onKeyDown) = 0;
    // Gives back every hotkey this application holds.
    virtual void unregisterAll() = 0;
};

} // namespace voxate
