#include "ui/text_menu.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace voxate {

void execTextMenu(QWidget* owner, QPoint globalPos, const TextMenuActions& actions) {
    // A rebuild of the screen may take the text away while the menu is open: the chosen action
    // runs only if it is still there.
    const QPointer<QWidget> alive(owner);
    QMenu menu(owner);
    menu.setObjectName(QStringLiteral("textMenu"));
    QAction* copy = menu.addAction(QStringLiteral("Копировать"));
    copy->setEnabled(actions.canCopy);
    QAction* selectAll = menu.addAction(QStringLiteral("Выделить всё"));
    QAction* chosen = menu.exec(globalPos);
    if (!alive || chosen == nullptr)
        return;
    if (chosen == copy)
        actions.copy();
    else if (chosen == selectAll)
        actions.selectAll();
}

} // namespace voxate
