// The yardstick for the program's memory: a bare Qt Widgets application with a tray icon and a
// small menu, doing nothing else. With --menu it shows its menu once at start, so that it has
// drawn text as the program has.

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkCyan);
    QSystemTrayIcon tray{QIcon(pixmap)};
    QMenu menu;
    for (const char* item : {"Диктовать", "Последний текст", "Настройки", "Выход"})
        menu.addAction(QString::fromUtf8(item));
    tray.setContextMenu(&menu);
    tray.setToolTip(QStringLiteral("bare"));
    tray.show();
    if (application.arguments().contains(QStringLiteral("--menu"))) {
        QTimer::singleShot(300, &menu, [&menu] { menu.popup(QPoint(100, 100)); });
        QTimer::singleShot(1000, &menu, &QMenu::hide);
    }
    return QApplication::exec();
}
