#include "ui/text_menu.h"

#include <QAction>
#include <QMenu>

namespace voxate {

void execTextMenu(QWidget* owner, QPoint globalPos, const TextMenuActions& actions) {
    QMenu menu(owner);
    menu.setObjectName(QStringLiteral("textMenu"));
    QAction* copy = menu.addAction(QStringLiteral("Копировать"), actions.copy);
    copy->setEnabled(actions.canCopy);
    menu.addAction(QStringLiteral("Выделить всё"), actions.selectAll);
    menu.exec(globalPos);
}

} // namespace voxate
