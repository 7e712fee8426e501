#pragma once

// The context menu of every read-only text the user can select (the review panel's text, the
// settings' values and engine log): "Копировать" and "Выделить всё", the same wherever it shows.

#include <QPoint>

#include <functional>

class QWidget;

namespace voxate {

struct TextMenuActions {
    // Whether something is selected; "Копировать" is disabled otherwise.
    bool canCopy = false;
    std::function<void()> copy;
    std::function<void()> selectAll;
};

// Opens the menu at `globalPos` over `owner` and runs the chosen action, unless `owner` is gone
// by then; returns once the menu is closed.
void execTextMenu(QWidget* owner, QPoint globalPos, const TextMenuActions& actions);

} // namespace voxate
