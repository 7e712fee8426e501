#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace voxate {

// One entry of the tray icon's context menu; an entry without a key is a separator.
struct TrayMenuItem {
    QString key;
    QString label;
    bool separator() const { return key.isEmpty(); }
};

// The application's icon in the system tray.
class TrayService {
public:
    virtual ~TrayService() = default;

    // Shows the icon from an .ico file (none: a generic icon of the system's).
    virtual void setIcon(const QString& path) = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void setMenu(std::vector<TrayMenuItem> items) = 0;
    // A left press on the icon; a right press opens the menu by itself.
    virtual void onLeftPress(std::function<void()> handler) = 0;
    virtual void onMenuItem(std::function<void(const QString& key)> handler) = 0;
    // Takes the icon out of the tray.
    virtual void remove() = 0;
};

} // namespace voxate
