/*
 * Builds the text input page: a hotkey panel on top and six switches below it in two groups. A
 * click goes from a row's callback through _stored into the state; the state's changed signal
 * comes back through _refresh, which pushes fresh values into the existing rows instead of
 * rebuilding them. The hotkey panel has no connection of its own and relies on the section to call
 * its refresh. Waiting for a combination is a flag in the state, which the panel mirrors in its
 * texts, buttons and keyboard grab.
 */
#include "ui/settings/input_section.h"

#include "engine/engine_records.h"
#include "hotkey_text.h"
#include "ui/layouts.h"
#include "ui/settings/sections.h"
#include "ui/settings/settings_common.h"
#include "ui/soft_button.h"
#include "ui/text_block.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace voxate {

namespace {

constexpr int kGroupSpacing = 16;

// Switches stacked on one panel with a hairline between neighbours.
QWidget* switchColumn(const std::vector<ToggleRow*>& rows) {
    auto* column = new QWidget;
    auto* layout = tight<QVBoxLayout>(column);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A hairline goes before a row unless it is the first, so four rows get three lines.
        if (i > 0) {
            auto* line = new QHBoxLayout;
            line->setContentsMargins(12, 0, 12, 0);
            line->addWidget(new Hairline);
            layout->addLayout(line);
        }
        layout->addWidget(rows[i]);
    }
    return column;
}

} // namespace

// The order matters: the constructor puts entries 0 to 3 into the first group and 4 and 5 into the
// second by index, and _toggles runs parallel to this table. Adding or moving a switch means
// changing those groups, and the array sizes as well.
const std::array<InputSection::Switch, 6>& InputSection::switches() {
    static const std::array<Switch, 6> all = {{
        {"auto_insert", QStringLiteral("Вставлять сразу")},
        {"keep_window_open", QStringLiteral("Оставлять окно с текстом")},
        {"insert_mode", QStringLiteral("Печатать посимвольно")},
        {"restore_clipboard", QStringLiteral("Возвращать буфер обмена")},
        {"capitalize_first", QStringLiteral("Заглавная в начале")},
        {"trailing_space", QStringLiteral("Пробел в конце")},
    }};
    return all;
}

QString InputSection::autoInsertSubtitle(bool on) {
    return on ? QStringLiteral("Текст уходит в то окно, где стоял курсор до вызова панели")
              : QStringLiteral(
                    "Выключено: покажу распознанное в окне — прочитать и скопировать самому");
}

// Reads a switch's position from the configuration. The insert mode is kept as a named mode and
// goes through typeMode; other keys are read as plain flags. Must stay the mirror of _stored, or a
// row could show something else than was just clicked.
bool InputSection::_shown(const Json& config, const std::string& key) {
    if (key == keys::insertMode)
        return config::typeMode(config);
    return isOn(config, key);
}

// Inverse of _shown: insert_mode turned on gives the string "type" and off gives "paste", while
// trailing_space turned on gives the boolean true.
Json InputSection::_stored(const std::string& key, bool on) {
    // Typing is one of two named modes, not a switch: off means pasting.
    if (key == keys::insertMode)
        return on ? "type" : "paste";
    return on;
}

InputSection::InputSection(AppState& state, QWidget* parent)
    : ScrollColumn(parent)
    , _state(state) {
    setObjectName(QStringLiteral("inputSection"));
    add(sectionHeading(QStringLiteral("Ввод текста")));

    _hotkey = new HotkeyPanel(_state);
    auto* hotkey = _hotkey;
    add(group(QStringLiteral("Горячая клавиша"), hotkey, QMargins(16, 14, 16, 14)),
        kGroupSpacing + 4);

    const Json& config = _state.config();
    for (std::size_t i = 0; i < switches().size(); ++i) {
        const std::string key = switches()[i].key;
        std::optional<QString> subtitle;
        if (key == keys::autoInsert)
            subtitle = autoInsertSubtitle(_shown(config, key));
        else if (key == keys::keepWindowOpen)
            subtitle = QStringLiteral(
                "После диктовки текст остаётся на экране. При долгой диктовке фокус успевает "
                "уйти, и без этого надиктованное пропадает бесследно");
        else if (key == keys::insertMode)
            subtitle = QStringLiteral(
                "Не трогает буфер обмена, но медленнее. Пригодится там, где вставка запрещена");
        else if (key == keys::restoreClipboard)
            subtitle = QStringLiteral("После вставки восстанавливает то, что лежало в буфере");
        else if (key == keys::trailingSpace)
            subtitle = QStringLiteral("Удобно, когда диктуешь несколько фраз подряд");
        // The callback copies the key, since the loop's string is gone by the time of a click. It
        // writes to the state and leaves the row's position to _refresh.
        auto* row =
            new ToggleRow(switches()[i].title, subtitle, _shown(config, key),
                          [this, key](bool on) { _state.setConfig(key, _stored(key, on)); });
        // toggle() finds rows by this name, so the prefix has to be the same there.
        row->setObjectName(QStringLiteral("toggle_") + QString::fromStdString(key));
        _toggles[i] = row;
    }
    add(group(QStringLiteral("Поведение"),
              switchColumn({_toggles[0], _toggles[1], _toggles[2], _toggles[3]}),
              QMargins(4, 4, 4, 4)),
        kGroupSpacing);
    add(group(QStringLiteral("Оформление текста"), switchColumn({_toggles[4], _toggles[5]}),
              QMargins(4, 4, 4, 4)),
        kGroupSpacing);

    // Connected last, when the panel and the rows exist, because _refresh uses them unchecked.
    connect(&_state, &AppState::changed, this, &InputSection::_refresh);
}

ToggleRow* InputSection::toggle(const char* key) const {
    return findChild<ToggleRow*>(QStringLiteral("toggle_") + QLatin1String(key));
}

// Runs on each changed signal, whatever its cause. The explanation of auto_insert depends on the
// switch's position and is replaced when its text differs; the others are fixed at construction.
void InputSection::_refresh() {
    _hotkey->refresh();
    const Json& config = _state.config();
    for (std::size_t i = 0; i < switches().size(); ++i) {
        const std::string key = switches()[i].key;
        const bool on = _shown(config, key);
        _toggles[i]->setValue(on);
        if (key == keys::autoInsert && _toggles[i]->subtitle() != autoInsertSubtitle(on))
            _toggles[i]->setSubtitle(autoInsertSubtitle(on));
    }
}

// --- the hotkey ------------------------------------------------------------------------------

HotkeyPanel::HotkeyPanel(AppState& state, QWidget* parent)
    : QWidget(parent)
    , _state(state) {
    setObjectName(QStringLiteral("hotkeyPanel"));
    // Takes the keys while it waits for a combination.
    setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    _hint = new KeyHint(_state.hotkey(), QStringLiteral("открыть панель и начать диктовку"));
    _hint->setObjectName(QStringLiteral("hotkeyHint"));
    row->addWidget(_hint, 0, Qt::AlignVCenter);
    row->addStretch(1);
    _caption = new StyledText(QStringLiteral("повторное нажатие завершает"), AppText::caption(),
                              AppColors::textMut);
    _caption->setObjectName(QStringLiteral("hotkeyAgain"));
    row->addWidget(_caption, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    _change = new SoftButton({.text = QStringLiteral("Изменить"),
                              .onTap = [this] { _state.setCapturingHotkey(true); },
                              .compact = true});
    _change->setObjectName(QStringLiteral("hotkeyChange"));
    row->addWidget(_change, 0, Qt::AlignVCenter);
    // In the same place while waiting, so that nothing moves: for those who reach for the mouse.
    _cancel = new SoftButton({.text = QStringLiteral("Отмена"),
                              .onTap = [this] { _state.setCapturingHotkey(false); },
                              .compact = true});
    _cancel->setObjectName(QStringLiteral("hotkeyCancel"));
    row->addWidget(_cancel, 0, Qt::AlignVCenter);
    column->addLayout(row);
    _problem = new StyledText(QString(), AppText::caption(), AppColors::errorInk);
    _problem->setObjectName(QStringLiteral("hotkeyProblem"));
    column->addWidget(_problem);
    refresh();
}

// Hands back a grab still held when the panel is destroyed in the middle of a capture.
HotkeyPanel::~HotkeyPanel() {
    if (_grabbing)
        releaseKeyboard();
}

// Brings the panel in line with the state's capturing flag. The two buttons are shown in exchange
// for one another, and the problem text of an earlier request stays hidden while a new combination
// is awaited.
void HotkeyPanel::refresh() {
    const bool capturing = _state.capturingHotkey();
    const QString hotkey = _state.hotkey();
    _hint->setKeys(capturing          ? QStringLiteral("…")
                   : hotkey.isEmpty() ? QStringLiteral("не задана")
                                      : hotkey);
    _hint->setDescription(capturing ? QStringLiteral("нажмите новое сочетание")
                                    : QStringLiteral("открыть панель и начать диктовку"));
    _caption->setText(capturing ? QStringLiteral("Esc — оставить как было")
                                : QStringLiteral("повторное нажатие завершает"));
    _change->setVisible(!capturing);
    _cancel->setVisible(capturing);
    const std::optional<QString>& problem = _state.hotkeyProblem();
    _problem->setText(problem.value_or(QString()));
    _problem->setVisible(problem.has_value() && !capturing);
    // _grabbing remembers whether the panel holds the keyboard, so the grab is taken and released
    // once per change of the flag and not on each refresh. The grab is what brings the keys here,
    // as the panel takes no focus.
    if (capturing && !_grabbing) {
        _grabbing = true;
        grabKeyboard();
    } else if (!capturing && _grabbing) {
        _grabbing = false;
        releaseKeyboard();
    }
}

// Qt sends ShortcutOverride before it tries shortcuts; accepting it makes the key arrive in
// keyPressEvent as an ordinary key press.
bool HotkeyPanel::event(QEvent* event) {
    // While capturing, Esc and Enter are keys of the combination, not the window's shortcuts.
    if (event->type() == QEvent::ShortcutOverride && _state.capturingHotkey()) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Outside a capture, keys go to the base class. Plain Esc ends the capture, while Esc with a
// modifier goes on to hotkeyOf like other keys. An incomplete combination is swallowed and the
// waiting goes on; a complete one is handed to the state as text.
void HotkeyPanel::keyPressEvent(QKeyEvent* event) {
    if (!_state.capturingHotkey()) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        _state.setCapturingHotkey(false);
        return;
    }
    // A modifier on its own, or a key without one: the combination is not complete yet.
    if (const std::optional<QKeyCombination> combination = hotkeyOf(*event))
        _state.requestHotkey(hotkeyText(*combination));
}

QWidget* buildInputSection(AppState& state, QWidget* parent) {
    return new InputSection(state, parent);
}

} // namespace voxate
