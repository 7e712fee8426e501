// Global hotkeys on Windows: the registry of the main thread (RegisterHotKey, MOD_NOREPEAT),
// its WM_HOTKEY messages picked out of the thread's messages by a native event filter.

#include "hotkey_service.h"
#include "hotkeys_win.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QKeySequence>

#include <windows.h>

#include <utility>
#include <vector>

namespace voxate {

namespace {

UINT modifierFlags(Qt::KeyboardModifiers modifiers) {
    UINT flags = 0;
    if (modifiers & Qt::ControlModifier)
        flags |= MOD_CONTROL;
    if (modifiers & Qt::AltModifier)
        flags |= MOD_ALT;
    if (modifiers & Qt::ShiftModifier)
        flags |= MOD_SHIFT;
    if (modifiers & Qt::MetaModifier)
        flags |= MOD_WIN;
    return flags;
}

// The virtual key of a Qt key; 0 for keys a hotkey is not made of.
UINT virtualKey(Qt::Key key) {
    // Letters and digits are their own virtual keys.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return static_cast<UINT>(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    static const std::pair<Qt::Key, UINT> kNamed[] = {
        {Qt::Key_Space, VK_SPACE},   {Qt::Key_Return, VK_RETURN},  {Qt::Key_Enter, VK_RETURN},
        {Qt::Key_Tab, VK_TAB},       {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Insert, VK_INSERT},
        {Qt::Key_Delete, VK_DELETE}, {Qt::Key_Home, VK_HOME},      {Qt::Key_End, VK_END},
        {Qt::Key_PageUp, VK_PRIOR},  {Qt::Key_PageDown, VK_NEXT},  {Qt::Key_Left, VK_LEFT},
        {Qt::Key_Up, VK_UP},         {Qt::Key_Right, VK_RIGHT},    {Qt::Key_Down, VK_DOWN},
        {Qt::Key_Pause, VK_PAUSE},   {Qt::Key_Print, VK_SNAPSHOT}, {Qt::Key_Escape, VK_ESCAPE},
    };
    for (const auto& [qtKey, virtualKey] : kNamed)
        if (qtKey == key)
            return virtualKey;
    // Punctuation: whichever key gives the character on the current layout.
    if (key > Qt::Key_Space && key <= Qt::Key_AsciiTilde) {
        const SHORT scan = VkKeyScanW(static_cast<wchar_t>(key));
        if (scan != -1)
            return static_cast<UINT>(scan & 0xff);
    }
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
        const UINT key = virtualKey(hotKey.combination.key());
        if (key == 0)
            return QStringLiteral("клавиши %1 нет на клавиатуре")
                .arg(QKeySequence(hotKey.combination.key()).toString(QKeySequence::NativeText));
        const auto registration =
            _registry.add(modifierFlags(hotKey.combination.keyboardModifiers()), key);
        if (!registration)
            return registration.error == ERROR_HOTKEY_ALREADY_REGISTERED
                       ? QStringLiteral("сочетание занято другой программой")
                       : systemMessage(registration.error);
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
        const MSG& hotkey = *static_cast<const MSG*>(message);
        const int id = _registry.pressed(hotkey);
        if (id == 0)
            return false;
        // Before anything else: the user lets Alt go any moment now, and the window in front
        // must not take that release for a press of its menu key. The masking key goes to that
        // window, so it is typed before the panel can take the foreground. The handler then runs
        // within this message, while Alt is still held, which is when the system lets the thread
        // a hotkey came to take the foreground: the panel takes the focus at once.
        host::maskModifierRelease(hotkey);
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
