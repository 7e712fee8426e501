#pragma once

#include "app_state.h"
#include "hotkey_text.h"
#include "platform/hotkey_service.h"
#include "platform/tray_service.h"
#include "platform/window_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QShortcut;

namespace voxate {

// The application's connection to the desktop and the home of the one window: registers the
// hotkey (Alt+Space unless the user chose another) and the tray icon, binds Enter and Esc,
// remembers where the panel was dragged, logs lifecycle changes, and shows the screen of the
// current panel mode. Rebuilt from the state at every change.
class Shell final : public QWidget {
    Q_OBJECT

public:
    struct Services {
        HotkeyService& hotkeys;
        TrayService& tray;
        WindowService& window;
    };

    Shell(AppState& state, Services services, QWidget* parent = nullptr);
    ~Shell() override;

    // The tray menu, with `hotkey` in its first item (none: no hotkey in force).
    static std::vector<TrayMenuItem> trayMenu(const QString& hotkey = QStringLiteral("Alt+Space"));
    // Margins of transparent window around each mode's screen.
    static QMargins marginsFor(PanelMode mode);

    void onTrayMenuItemClick(const QString& key);
    void onWindowMoved();
    // The orderly exit: the engine stopped, the tray icon removed, the event loop ended.
    QCoro::Task<> quit();

    QWidget* screen() const { return _screen; }

private:
    void _setupHotkey();
    // Makes `wanted` the hotkey in place of the one in force, which stays when `wanted` can't be
    // had; tells the state either way. True when `wanted` is in force.
    bool _bindHotkey(QKeyCombination wanted);
    QString _register(QKeyCombination combination);
    // The stored hotkey, followed whenever the configuration changes.
    void _followConfiguredHotkey();
    void _onHotkeyRequested(const QString& combination);
    void _onHotkeyPressed();
    void _setupTray();
    void _updateTray();
    std::optional<QString> _trayIconPath() const;
    void _onState();
    // The screen of `mode`, built from the state; the Shell rebuilds it when the mode changes.
    QWidget* _buildScreen(PanelMode mode);
    void _dropScreen();
    void _onLifecycle(Qt::ApplicationState state);
    void _onEscape();
    void _onEnter();

    AppState& _state;
    Services _services;
    HotKey _hotKey;
    // The combination registered now.
    std::optional<QKeyCombination> _bound;
    // The configuration's text for it, as last read.
    std::optional<std::string> _storedHotkey;
    bool _trayReady = false;
    bool _quitting = false;
    QPointer<QWidget> _screen;
    // What the screen was built for: a new mode or settings section gives a fresh screen.
    std::optional<std::pair<PanelMode, int>> _screenFor;
    // Where hidden settings were left: opened at `openedAt`, showing `shown` when closed. The
    // settings opened again at the same section show `shown`; any other panel forgets it.
    struct SettingsLeft {
        int openedAt;
        int shown;
    };
    std::optional<SettingsLeft> _settingsLeft;
    std::vector<QShortcut*> _enterKeys;
};

} // namespace voxate
