// The yardstick for the program's memory: a bare Qt Widgets application with a tray icon and a
// small menu, doing nothing else.

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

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
    return QApplication::exec();
}
