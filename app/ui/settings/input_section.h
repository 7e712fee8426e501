#pragma once

#include "app_state.h"
#include "ui/settings/settings_controls.h"

#include <array>

namespace voxate {

class KeyHint;
class SoftButton;
class StyledText;
class ToggleRow;

// The hotkey in force with "Изменить": after a click the next key combination pressed (with
// Ctrl, Alt or Win) is asked for as the new hotkey; Esc keeps the old one. Says why a wanted
// combination could not be had.
class HotkeyPanel final : public QWidget {
public:
    explicit HotkeyPanel(AppState& state, QWidget* parent = nullptr);
    ~HotkeyPanel() override;

    void refresh();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    AppState& _state;
    KeyHint* _hint;
    StyledText* _caption;
    SoftButton* _change;
    SoftButton* _cancel;
    StyledText* _problem;
    bool _grabbing = false;
};

// The "Ввод" section: the global hotkey, and the switches that decide how recognised text is
// delivered and shaped. Each switch writes its configuration key through the state; the section
// follows the state's configuration in place.
class InputSection final : public ScrollColumn {
    Q_OBJECT

public:
    // One switch: the configuration key it shows and writes.
    struct Switch {
        const char* key;
        QString title;
    };
    static const std::array<Switch, 6>& switches();

    explicit InputSection(AppState& state, QWidget* parent = nullptr);

    // The switch of configuration key `key`, found by its object name "toggle_<key>".
    ToggleRow* toggle(const char* key) const;

    // The explanation under "Вставлять сразу" for its position.
    static QString autoInsertSubtitle(bool on);

private:
    void _refresh();
    // The value `key`'s switch shows for the configuration `config`.
    static bool _shown(const Json& config, const std::string& key);
    // What turning `key`'s switch to `on` stores.
    static Json _stored(const std::string& key, bool on);

    AppState& _state;
    std::array<ToggleRow*, 6> _toggles{};
    HotkeyPanel* _hotkey;
};

} // namespace voxate
