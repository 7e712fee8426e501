// Global hotkeys on X11: a passive grab of the key on the root window, for every combination of
// the lock modifiers, so that Caps Lock or Num Lock being on doesn't disable the hotkey. The
// presses arrive on Qt's own connection and are picked out by a native event filter.

#include "hotkey_service.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeySequence>

#include <xcb/xcb.h>

#include "platform/resources_x11.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <utility>
#include <vector>

namespace voxate {

namespace {

unsigned modifierMask(Qt::KeyboardModifiers modifiers) {
    unsigned mask = 0;
    if (modifiers & Qt::ControlModifier)
        mask |= ControlMask;
    if (modifiers & Qt::AltModifier)
        mask |= Mod1Mask;
    if (modifiers & Qt::ShiftModifier)
        mask |= ShiftMask;
    if (modifiers & Qt::MetaModifier)
        mask |= Mod4Mask;
    return mask;
}

// The keysym of a Qt key; NoSymbol for keys a hotkey is not made of.
KeySym keysymOf(Qt::Key key) {
    // Printable Latin-1 keys: the keysym is the character, letters in lower case.
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return QChar(static_cast<char16_t>(key)).toLower().unicode();
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + (key - Qt::Key_F1);
    static const std::pair<Qt::Key, KeySym> kNamed[] = {
        {Qt::Key_Return, XK_Return}, {Qt::Key_Enter, XK_KP_Enter},
        {Qt::Key_Tab, XK_Tab},       {Qt::Key_Backspace, XK_BackSpace},
        {Qt::Key_Insert, XK_Insert}, {Qt::Key_Delete, XK_Delete},
        {Qt::Key_Home, XK_Home},     {Qt::Key_End, XK_End},
        {Qt::Key_PageUp, XK_Prior},  {Qt::Key_PageDown, XK_Next},
        {Qt::Key_Left, XK_Left},     {Qt::Key_Up, XK_Up},
        {Qt::Key_Right, XK_Right},   {Qt::Key_Down, XK_Down},
        {Qt::Key_Pause, XK_Pause},   {Qt::Key_Print, XK_Print},
        {Qt::Key_Escape, XK_Escape},
    };
    for (const auto& [qtKey, symbol] : kNamed)
        if (qtKey == key)
            return symbol;
    return NoSymbol;
}

// The modifier bit that Num Lock sets on this server: looked up, since it isn't fixed.
unsigned numLockMask(Display* display) {
    unsigned mask = 0;
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* raw = XGetModifierMapping(display);
    if (!raw || numLock == 0) {
        if (raw)
            XFreeModifiermap(raw);
        return 0;
    }
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int k = 0; k < raw->max_keypermod; ++k)
            if (raw->modifiermap[modifier * raw->max_keypermod + k] == numLock)
                mask = 1u << modifier;
    XFreeModifiermap(raw);
    return mask;
}

class X11HotkeyService final : public HotkeyService, public QAbstractNativeEventFilter {
public:
    X11HotkeyService() {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            _display = x11->display();
        // A held key repeats as further presses without releases in between, so a repeat can be
        // told from a new press (where the server can't, repeats come as release-press pairs at
        // one timestamp, also recognised below).
        if (_display)
            XkbSetDetectableAutoRepeat(_display, True, nullptr);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~X11HotkeyService() override {
        unregisterAll();
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    QString registerHotKey(const HotKey& hotKey, std::function<void()> onKeyDown) override {
        if (!_display)
            return QStringLiteral("нет соединения с X-сервером");
        const KeySym symbol = keysymOf(hotKey.combination.key());
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(_display, symbol);
        if (code == 0)
            return QStringLiteral("клавиши %1 нет на клавиатуре")
                .arg(QKeySequence(hotKey.combination.key()).toString(QKeySequence::NativeText));
        Grab grab{code, modifierMask(hotKey.combination.keyboardModifiers()), std::move(onKeyDown)};
        const Window root = DefaultRootWindow(_display);
        x11::ErrorTrap trap(_display);
        for (const unsigned locks : lockVariants())
            XGrabKey(_display, code, grab.modifiers | locks, root, True, GrabModeAsync,
                     GrabModeAsync);
        XSync(_display, False);
        // A grab another client holds fails with BadAccess; then give back what we did get.
        if (trap.failed()) {
            ungrab(grab);
            return QStringLiteral("сочетание занято другой программой");
        }
        _grabs.push_back(std::move(grab));
        return {};
    }

    void unregisterAll() override {
        if (!_display)
            return;
        for (const Grab& grab : _grabs)
            ungrab(grab);
        _grabs.clear();
        XFlush(_display);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<xcb_generic_event_t*>(message);
        const auto kind = event->response_type & 0x7f;
        if (kind == XCB_KEY_RELEASE) {
            const auto* release = static_cast<xcb_key_release_event_t*>(message);
            if (_held != release->detail)
                return false;
            _held = 0;
            _releasedAt = release->time;
            return true;
        }
        if (kind != XCB_KEY_PRESS)
            return false;
        const auto* press = static_cast<xcb_key_press_event_t*>(message);
        const unsigned relevant = press->state & ~(LockMask | _numLock);
        for (const Grab& grab : _grabs) {
            if (press->detail != grab.code || relevant != grab.modifiers)
                continue;
            // Holding the hotkey acts once, however long it is held, as on Windows.
            const bool repeat =
                _held == grab.code || (_releasedCode == grab.code && _releasedAt == press->time);
            _held = grab.code;
            _releasedCode = grab.code;
            if (!repeat)
                grab.onKeyDown();
            return true;
        }
        return false;
    }

private:
    struct Grab {
        KeyCode code;
        unsigned modifiers;
        std::function<void()> onKeyDown;
    };

    std::vector<unsigned> lockVariants() {
        _numLock = numLockMask(_display);
        std::vector<unsigned> variants = {0, LockMask};
        if (_numLock != 0) {
            variants.push_back(_numLock);
            variants.push_back(_numLock | LockMask);
        }
        return variants;
    }

    void ungrab(const Grab& grab) {
        x11::ErrorTrap trap(_display);
        for (const unsigned locks : lockVariants())
            XUngrabKey(_display, grab.code, grab.modifiers | locks, DefaultRootWindow(_display));
    }

    Display* _display = nullptr;
    unsigned _numLock = 0;
    std::vector<Grab> _grabs;
    // The hotkey's key while it is down, and when it last came up.
    xcb_keycode_t _held = 0;
    xcb_keycode_t _releasedCode = 0;
    xcb_timestamp_t _releasedAt = 0;
};

} // namespace

std::unique_ptr<HotkeyService> createHotkeyService() {
    return std::make_unique<X11HotkeyService>();
}

} // namespace voxate
