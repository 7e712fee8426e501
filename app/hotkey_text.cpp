/*
 * Converts hotkeys between text, key presses and Qt key combinations. Text and key presses both
 * end in the same test, usable, so a combination is judged by one set of rules wherever it comes
 * from.
 */
#include "hotkey_text.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace voxate {
namespace {

constexpr Qt::KeyboardModifiers kHotkeyModifiers =
    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier;
// Shift is missing here on purpose: it may accompany these but does not suffice alone.
constexpr Qt::KeyboardModifiers kLeadingModifiers =
    Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// Lock keys, unknown keys and 0, meaning no key, are refused along with the real modifiers.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Shift:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_unknown:
    case 0:
        return true;
    default:
        return false;
    }
}

// Ctrl+Shift+A passes, Shift+A lacks a leading modifier, and any modifier flag outside
// kHotkeyModifiers rules the combination out.
std::optional<QKeyCombination> usable(Qt::KeyboardModifiers modifiers, int key) {
    if (isModifierKey(key) || (modifiers & kLeadingModifiers) == Qt::NoModifier ||
        (modifiers & ~kHotkeyModifiers) != Qt::NoModifier)
        return std::nullopt;
    return QKeyCombination(modifiers, static_cast<Qt::Key>(key));
}

} // namespace

QString hotkeyText(QKeyCombination combination) {
    return QKeySequence(combination).toString(QKeySequence::PortableText);
}

std::optional<QKeyCombination> parseHotkey(const QString& text) {
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // Empty text gives a count of 0 and "Ctrl+K, Ctrl+C" gives 2; the index below needs exactly
    // one.
    if (sequence.count() != 1)
        return std::nullopt;
    const QKeyCombination combination = sequence[0];
    return usable(combination.keyboardModifiers(), combination.key());
}

std::optional<QKeyCombination> hotkeyOf(const QKeyEvent& press) {
    // The keypad is no modifier a hotkey can be registered with.
    return usable(press.modifiers() & ~Qt::KeypadModifier, press.key());
}

} // namespace voxate
