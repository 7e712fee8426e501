#pragma once

// The hotkey as people and the configuration write it: Qt's portable form, "Ctrl+Alt+Space".

#include <QKeyCombination>
#include <QString>

#include <optional>

class QKeyEvent;

namespace voxate {

inline constexpr QKeyCombination kDefaultHotkey{Qt::AltModifier, Qt::Key_Space};

QString hotkeyText(QKeyCombination combination);

// A combination that can serve as a global hotkey: one key that is not itself a modifier, held
// with at least one of Ctrl, Alt and Meta (Shift alone would take a letter from every text
// field). None for anything else, including text that does not read as one combination.
std::optional<QKeyCombination> parseHotkey(const QString& text);

// The combination a key press makes, when it can serve as a hotkey; none for a modifier pressed
// on its own or a key without Ctrl, Alt or Meta.
std::optional<QKeyCombination> hotkeyOf(const QKeyEvent& press);

} // namespace voxate
