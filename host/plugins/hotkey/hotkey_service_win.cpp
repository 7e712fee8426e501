// Global hotkeys on Windows: the registry of the main thread (RegisterHotKey, MOD_NOREPEAT),
// its WM_HOTKEY messages picked out of the thread's messages by a native event filter.

#include "hotkey_service.h"
#include "win_hotkeys.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <windows.h>

#include <vector>

namespace voxate {

namespace {

UINT modifierFlag(HotKey::Modifier modifier) {
    switch (modifier) {
    case HotKey::Modifier::alt:
        return MOD_ALT;
    case HotKey::Modifier::control:
        return MOD_CONTROL;
    case HotKey::Modifier::shift:
        return MOD_SHIFT;
    case HotKey::Modifier::meta:
        return MOD_WIN;
    }
    return 0;
}

UINT virtualKey(const QString& key) {
    if (key.compare(QStringLiteral("Space"), Qt::CaseInsensitive) == 0)
        return VK_SPACE;
    if (key.size() == 1 && key.at(0).isLetterOrNumber())
        return key.at(0).toUpper().unicode();
    return 0;
}

QString systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString message =
        text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("ошибка %1").arg(code);
    LocalFree(text);
    return message;
}

class WinHotkeyService final : public HotkeyService, public QAbstractNativeEventFilter {
public:
    WinHotkeyService() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~WinHotkeyService() override {
        unregisterAll();
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    QString registerHotKey(const HotKey& hotKey, std::function<void()> onKeyDown) override {
        const UINT key = virtualKey(hotKey.key);
        if (key == 0)
            return QStringLiteral("неизвестная клавиша %1").arg(hotKey.key);
        const auto registration = _registry.add(modifierFlag(hotKey.modifier), key);
        if (!registration)
            return systemMessage(registration.error);
        _handlers.push_back({registration.id, std::move(onKeyDown)});
        return {};
    }

    void unregisterAll() override {
        _registry.releaseAll();
        _handlers.clear();
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "windows_generic_MSG")
            return false;
        const int id = _registry.pressed(*static_cast<const MSG*>(message));
        if (id == 0)
            return false;
        for (const Handler& handler : _handlers) {
            if (handler.id == id) {
                // A copy: the handler may register or release hotkeys.
                const auto onKeyDown = handler.onKeyDown;
                onKeyDown();
                break;
            }
        }
        return true;
    }

private:
    struct Handler {
        int id;
        std::function<void()> onKeyDown;
    };
    host::HotkeyRegistry _registry;
    std::vector<Handler> _handlers;
};

} // namespace

std::unique_ptr<HotkeyService> createHotkeyService() {
    return std::make_unique<WinHotkeyService>();
}

} // namespace voxate
