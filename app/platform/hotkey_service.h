#pragma once

#include <QString>

#include <functional>

namespace voxate {

// A system-wide key combination: it fires whichever application has the focus.
struct HotKey {
    enum class Modifier { alt, control, shift, meta };
    QString key = QStringLiteral("Space");
    Modifier modifier = Modifier::alt;
    QString identifier; // unique per registration
};

// Global hotkeys, registered with the system for this application.
class HotkeyService {
public:
    virtual ~HotkeyService() = default;

    // Registers `hotKey`; `onKeyDown` runs on the event loop at every press. Returns the
    // system's reason when the combination could not be had (another program holds it), or
    // an empty text on success.
    virtual QString registerHotKey(const HotKey& hotKey, std::function<void()> onKeyDown) = 0;
    // Gives back every hotkey this application holds.
    virtual void unregisterAll() = 0;
};

} // namespace voxate
