#include "qt_tray_service.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QStyle>

namespace voxate {

namespace {

// Tray slots are 16 to 48 pixels, 64 at most on dense screens; the file's larger images, up to
// 256 pixels for the program's other uses, would stay decoded in memory for nothing.
constexpr int kLargestTrayImage = 64;

QIcon trayIcon(const QString& path) {
    QIcon icon;
    QImageReader reader(path);
    for (int i = 0; i < std::max(reader.imageCount(), 1); ++i) {
        if (!reader.jumpToImage(i) && i > 0)
            break;
        if (reader.size().width() > kLargestTrayImage)
            continue;
        if (const QImage image = reader.read(); !image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    // A file of large images only is shown as it is.
    return icon.isNull() ? QIcon(path) : icon;
}

} // namespace

QtTrayService::QtTrayService()
    : _menu(std::make_unique<QMenu>())
    , _icon(std::make_unique<QSystemTrayIcon>()) {
    _icon->setContextMenu(_menu.get());
    // Qt reports a left press as Trigger; the context menu opens on a right press by itself.
    connect(_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && _leftPress)
                    _leftPress();
            });
}

QtTrayService::~QtTrayService() {
    _icon->hide();
    _icon->setContextMenu(nullptr);
}

void QtTrayService::setIcon(const QString& path) {
    _icon->setIcon(trayIcon(path));
    _show();
}

void QtTrayService::setToolTip(const QString& text) {
    _icon->setToolTip(text);
    _show();
}

void QtTrayService::_show() {
    // Without an icon file the entry still appears, with a generic picture of the system's.
    if (_icon->icon().isNull())
        _icon->setIcon(QApplication::style()->standardIcon(QStyle::SP_MediaVolume));
    _icon->show();
}

void QtTrayService::setMenu(std::vector<TrayMenuItem> items) {
    _menu->clear();
    for (const TrayMenuItem& item : items) {
        if (item.separator()) {
            _menu->addSeparator();
            continue;
        }
        const QString key = item.key;
        _menu->addAction(item.label, this, [this, key] {
            if (_menuItem)
                _menuItem(key);
        });
    }
    _show();
}

void QtTrayService::remove() { _icon->hide(); }

} // namespace voxate
