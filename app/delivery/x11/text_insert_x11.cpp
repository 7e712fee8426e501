// Text delivery on X11: the CLIPBOARD selection (clipboard_x11.cpp), keystrokes through XTest
// (keyboard_x11.cpp), the focus through the window manager (EWMH), in the flow every system
// shares.
//
// Keystrokes, the keymap, focus requests and window queries go through a connection of our
// own rather than Qt's: our synchronous round trips and error traps then never interleave with
// Qt's event reader, and keymap notifications caused by typing stay out of Qt's event stream.

#include "delivery/text_insert_backend.h"

#include "async.h"
#include "delivery/delivery_flow.h"
#include "delivery/x11/clipboard_x11.h"
#include "delivery/x11/keyboard_x11.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>

// Xlib after every Qt header (its macros clash with Qt's names).
#include "platform/resources_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace voxate {
namespace {

// `_NET_ACTIVE_WINDOW` source indication of a pager: a request on the user's behalf, which
// window managers grant without focus-stealing prevention.
constexpr long kSourcePager = 2;

// --- windows --------------------------------------------------------------------------------

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// The root's `_NET_ACTIVE_WINDOW` (0 when no window is active), or none without an EWMH window
// manager.
std::optional<Window> netActiveWindow(Display* display) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(display, DefaultRootWindow(display), atom(display, "_NET_ACTIVE_WINDOW"),
                           0, 1, False, XA_WINDOW, &type, &format, &count, &remaining, &data);
    const x11::XPtr<unsigned char> owned(data);
    if (status != Success || type != XA_WINDOW || format != 32 || count != 1 || data == nullptr)
        return std::nullopt;
    // Format 32 arrives as an array of long.
    unsigned long window = 0;
    std::memcpy(&window, data, sizeof window);
    return static_cast<Window>(window);
}

WindowHandle activeWindow(Display* display) {
    if (const std::optional<Window> active = netActiveWindow(display))
        return *active;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == None || focus == PointerRoot ? 0 : focus;
}

bool windowExists(Display* display, Window window) {
    x11::ErrorTrap trap(display);
    XWindowAttributes attributes{};
    const Status status = XGetWindowAttributes(display, window, &attributes);
    return status != 0 && !trap.failed();
}

void requestActivation(Display* display, Window window) {
    const std::optional<Window> active = netActiveWindow(display);
    x11::ErrorTrap trap(display);
    if (active) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom(display, "_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = kSourcePager;
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = static_cast<long>(*active);
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        // No window manager to ask: raise and focus it ourselves.
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
    XFlush(display);
}

// Whether `candidate` is a parent of `window` below the root (a window manager's frame).
bool isFrameOf(Display* display, Window candidate, Window window) {
    x11::ErrorTrap trap(display);
    const Window root = DefaultRootWindow(display);
    Window current = window;
    // Frames nest a few levels at most; the limit guards against a tree that changes meanwhile.
    for (int depth = 0; depth < 16 && current != 0 && current != root; ++depth) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, current, &rootReturn, &parent, &children, &count) == 0)
            return false;
        const x11::XPtr<Window> owned(children);
        if (parent == candidate && parent != root)
            return true;
        current = parent;
    }
    return false;
}

// Terminals ignore Ctrl+V or turn it into a control character, and their own paste keys differ
// from one to the next (and xterm's pastes another selection): they get the text typed.
bool isTerminal(Display* display, Window window) {
    static const char* const kTerminals[] = {
        "xterm",
        "uxterm",
        "urxvt",
        "rxvt",
        "st",
        "st-256color",
        "stterm",
        "gnome-terminal",
        "gnome-terminal-server",
        "konsole",
        "xfce4-terminal",
        "terminator",
        "tilix",
        "alacritty",
        "kitty",
        "lxterminal",
        "mate-terminal",
        "qterminal",
        "terminology",
        "sakura",
        "termite",
        "wezterm",
        "org.wezfurlong.wezterm",
        "foot",
        "guake",
        "tilda",
        "yakuake",
        "eterm",
        "aterm",
        "kgx",
        "org.gnome.console",
        "cool-retro-term",
        "deepin-terminal",
        "terminal",
        "x-terminal-emulator",
    };
    if (display == nullptr || window == 0)
        return false;
    x11::ErrorTrap trap(display);
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0)
        return false;
    const x11::XPtr<char> name(hint.res_name);
    const x11::XPtr<char> type(hint.res_class);
    for (const char* terminal : kTerminals)
        if ((hint.res_name && qstricmp(hint.res_name, terminal) == 0) ||
            (hint.res_class && qstricmp(hint.res_class, terminal) == 0))
            return true;
    return false;
}

// --- the system ---------------------------------------------------------------------------

// The X11 primitives of the delivery flow.
struct X11System {
    template <class T> using Task = QCoro::Task<T>;
    using Text = QString;
    using Window = WindowHandle;
    // Our own text: the clipboard still holds it while Qt owns the clipboard with that text.
    using ClipboardMark = QString;

    x11::Connection connection;
    // Parent of the clipboard-restore timers: they end with the TextInsert.
    QPointer<QObject> timers;

    Display* display() const { return connection.display.get(); }

    static QCoro::Task<> sleep(std::chrono::milliseconds delay) { return sleepPrecisely(delay); }
    void later(std::chrono::milliseconds delay, std::function<void()> job) const {
        if (timers)
            QTimer::singleShot(delay, Qt::PreciseTimer, timers.data(), std::move(job));
    }

    WindowHandle activeWindow() const {
        return display() != nullptr ? voxate::activeWindow(display()) : 0;
    }
    bool requestForeground(WindowHandle window) const {
        if (window == 0 || display() == nullptr)
            return false;
        const auto target = static_cast<::Window>(window);
        if (!windowExists(display(), target))
            return false;
        requestActivation(display(), target);
        return true;
    }
    bool isTerminal(WindowHandle window) const {
        return display() != nullptr && voxate::isTerminal(display(), static_cast<::Window>(window));
    }

    QCoro::Task<delivery::ClipboardContent<QString>> readClipboard() const {
        return x11::readClipboard(connection);
    }
    QCoro::Task<bool> writeClipboard(QString text) const {
        return x11::writeClipboard(connection, std::move(text));
    }
    QString clipboardMark(const QString& text) const { return text; }
    bool clipboardStillHolds(const QString& text) const {
        return x11::clipboardHolds(connection, text);
    }
    void putBackClipboard(const QString& text) const {
        x11::writeClipboard(connection, text); // goes on by itself
    }

    void sendPaste() const {
        if (display() == nullptr)
            return;
        x11::releaseStuckModifiers(display());
        x11::sendPasteKeys(display());
    }
    QCoro::Task<bool> typeText(QString text) const {
        if (!connection.display)
            return []() -> QCoro::Task<bool> { co_return false; }();
        return x11::typeText(connection.display, std::move(text));
    }
};

class TextInsertX11 final : public TextInsert {
public:
    TextInsertX11()
        : _system{x11::connectToServer(), QPointer<QObject>(&_timers)} {}
    // The keymap goes back while the connection is still open.
    ~TextInsertX11() override { x11::restoreLingeringKeymap(); }

    QCoro::Task<bool> clipboardSet(QString text) override {
        return _system.writeClipboard(std::move(text));
    }
    QCoro::Task<std::optional<QString>> clipboardGet() override {
        co_return (co_await _system.readClipboard()).text;
    }

    QCoro::Task<bool> paste(QString text, bool restoreClipboard) override {
        return delivery::paste(_system, std::move(text), restoreClipboard);
    }
    QCoro::Task<bool> type(QString text) override {
        return delivery::type(_system, std::move(text));
    }
    QCoro::Task<bool> restoreFocus(WindowHandle window) override {
        return delivery::restoreFocus(_system, window);
    }

    WindowHandle foregroundWindow() override { return _system.activeWindow(); }

    bool isOwnWindow(WindowHandle window) override {
        if (window == 0)
            return false;
        if (_system.connection.createdByQt(window))
            return true;
        Display* display = _system.display();
        for (QWindow* own : QGuiApplication::allWindows()) {
            if (own->handle() == nullptr)
                continue;
            if (own->winId() == window)
                return true;
            if (display != nullptr && own->isTopLevel() &&
                isFrameOf(display, static_cast<Window>(window), static_cast<Window>(own->winId())))
                return true;
        }
        return false;
    }

private:
    // Parent of the clipboard-restore timers: they end with this object.
    QObject _timers;
    X11System _system;
};

} // namespace

std::unique_ptr<TextInsert> createTextInsert() { return std::make_unique<TextInsertX11>(); }

} // namespace voxate
