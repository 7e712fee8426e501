// Global hotkeys on Windows: RegisterHotKey on the thread, WM_HOTKEY picked out of the thread's
// messages by a native event filter.

#include "hotkey_service.h"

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
        // Small sequential ids never collide, unlike ids hashed from the identifier.
        const int id = _nextId++;
        if (!RegisterHotKey(nullptr, id, modifierFlag(hotKey.modifier) | MOD_NOREPEAT, key))
            return systemMessage(GetLastError());
        _hotkeys.push_back({id, std::move(onKeyDown)});
        return {};
    }

    void unregisterAll() override {
        for (const Registered& hotkey : _hotkeys)
            UnregisterHotKey(nullptr, hotkey.id);
        _hotkeys.clear();
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<MSG*>(message);
        if (msg->message != WM_HOTKEY)
            return false;
        for (const Registered& hotkey : _hotkeys) {
            if (static_cast<int>(msg->wParam) == hotkey.id) {
                hotkey.onKeyDown();
                return true;
            }
        }
        return false;
    }

private:
    struct Registered {
        int id;
        std::function<void()> onKeyDown;
    };
    int _nextId = 1;
    std::vector<Registered> _hotkeys;
};

} // namespace

std::unique_ptr<HotkeyService> createHotkeyService() {
    return std::make_unique<WinHotkeyService>();
}

} // namespace voxate
