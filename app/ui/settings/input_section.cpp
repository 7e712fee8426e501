#include "ui/settings/input_section.h"

#include "engine/engine_records.h"
#include "ui/layouts.h"
#include "ui/settings/sections.h"
#include "ui/settings/settings_common.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace voxate {

namespace {

constexpr int kGroupSpacing = 16;

// Switches stacked on one panel with a hairline between neighbours.
QWidget* switchColumn(const std::vector<ToggleRow*>& rows) {
    auto* column = new QWidget;
    auto* layout = tight<QVBoxLayout>(column);
    for (std::size_t i = 0; i < rows.size(); ++i) {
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

bool InputSection::_shown(const Json& config, const std::string& key) {
    if (key == keys::insertMode)
        return config::typeMode(config);
    return isOn(config, key);
}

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

    auto* hotkey = new QWidget;
    auto* hotkeyRow = new QHBoxLayout(hotkey);
    hotkeyRow->setContentsMargins(0, 0, 0, 0);
    auto* hint = new KeyHint(QStringLiteral("Alt+Space"),
                             QStringLiteral("открыть панель и начать диктовку"));
    hint->setObjectName(QStringLiteral("hotkeyHint"));
    hotkeyRow->addWidget(hint);
    hotkeyRow->addStretch(1);
    auto* again = new StyledText(QStringLiteral("повторное нажатие завершает"), AppText::caption(),
                                 AppColors::textMut);
    again->setObjectName(QStringLiteral("hotkeyAgain"));
    hotkeyRow->addWidget(again);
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
        auto* row =
            new ToggleRow(switches()[i].title, subtitle, _shown(config, key),
                          [this, key](bool on) { _state.setConfig(key, _stored(key, on)); });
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

    connect(&_state, &AppState::changed, this, &InputSection::_refresh);
}

ToggleRow* InputSection::toggle(const char* key) const {
    return findChild<ToggleRow*>(QStringLiteral("toggle_") + QLatin1String(key));
}

void InputSection::_refresh() {
    const Json& config = _state.config();
    for (std::size_t i = 0; i < switches().size(); ++i) {
        const std::string key = switches()[i].key;
        const bool on = _shown(config, key);
        _toggles[i]->setValue(on);
        if (key == keys::autoInsert && _toggles[i]->subtitle() != autoInsertSubtitle(on))
            _toggles[i]->setSubtitle(autoInsertSubtitle(on));
    }
}

QWidget* buildInputSection(AppState& state, QWidget* parent) {
    return new InputSection(state, parent);
}

} // namespace voxate
