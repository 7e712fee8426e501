#pragma once

#include "platform/tray_service.h"

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

namespace voxate {

// The tray icon through QSystemTrayIcon. The menu is owned here and destroyed explicitly: a
// menu left to the icon's parent outlives the icon on some desktops.
class QtTrayService final : public QObject, public TrayService {
public:
    QtTrayService();
    ~QtTrayService() override;

    void setIcon(const QString& path) override;
    void setToolTip(const QString& text) override;
    void setMenu(std::vector<TrayMenuItem> items) override;
    void onLeftPress(std::function<void()> handler) override { _leftPress = std::move(handler); }
    void onMenuItem(std::function<void(const QString&)> handler) override {
        _menuItem = std::move(handler);
    }
    void remove() override;

    QSystemTrayIcon& icon() { return *_icon; }
    QMenu& menu() { return *_menu; }

private:
    void _show();

    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<QSystemTrayIcon> _icon;
    std::function<void()> _leftPress;
    std::function<void(const QString&)> _menuItem;
};

} // namespace voxate
