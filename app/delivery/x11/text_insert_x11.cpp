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
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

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
    const std::optional<unsigned long> active =
        x11::propertyValue(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active ? std::optional<Window>(static_cast<Window>(*active)) : std::nullopt;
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

using Content = delivery::ClipboardContent<x11::ClipboardSnapshot>;

// The dictation we offer on the clipboard now, and what it replaced there.
struct Offer {
    QPointer<const QMimeData> data;
    std::optional<Content> replaced;
    // What the last paste found on the clipboard, for the dictation it writes next.
    std::optional<Content> found;
};

// What the clipboard holds before a paste. Over our own dictation, whose restore is still due (a
// quick second dictation, a target that has not read yet), that is what the dictation replaced:
// the user's content, never our earlier dictation.
QCoro::Task<Content> readEarlier(x11::Connection connection, std::shared_ptr<Offer> offer) {
    // A copy is returned: QCoro moves from what co_return names.
    Content content;
    if (offer->replaced && x11::clipboardHolds(connection, offer->data.data()))
        content = *offer->replaced;
    else
        content = co_await x11::readClipboard(connection);
    offer->found = content;
    co_return content;
}

QCoro::Task<bool> offerDictation(x11::Connection connection, std::shared_ptr<Offer> offer,
                                 QString text) {
    std::optional<Content> replaced = std::exchange(offer->found, std::nullopt);
    *offer = {};
    if (!co_await x11::writeClipboard(connection, x11::textFormats(text)))
        co_return false;
    if (replaced && !replaced->unsaved)
        offer->replaced = std::move(replaced);
    offer->data = x11::clipboardData();
    co_return true;
}

// The X11 primitives of the delivery flow.
struct X11System {
    template <class T> using Task = QCoro::Task<T>;
    using Text = QString;
    using Window = WindowHandle;
    // The data Qt offers for us: the clipboard still holds the dictation while Qt offers it.
    using ClipboardMark = QPointer<const QMimeData>;
    using Saved = x11::ClipboardSnapshot;

    x11::Connection connection;
    // Who has read the dictation off the clipboard.
    std::shared_ptr<x11::ClipboardReads> reads;
    std::shared_ptr<Offer> offer;
    // Parent of the clipboard-restore timers: they end with the TextInsert.
    QPointer<QObject> timers;
    std::shared_ptr<delivery::LastOffer<ClipboardMark, WindowHandle>> last =
        std::make_shared<delivery::LastOffer<ClipboardMark, WindowHandle>>();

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

    QCoro::Task<delivery::ClipboardContent<Saved>> readClipboard() const {
        return readEarlier(connection, offer);
    }
    QCoro::Task<bool> writeClipboard(QString text) const {
        return offerDictation(connection, offer, std::move(text));
    }
    ClipboardMark clipboardMark(const QString&) const { return offer->data; }
    bool clipboardStillHolds(const ClipboardMark& mark) const {
        return x11::clipboardHolds(connection, mark.data());
    }
    void onClipboardRead(const ClipboardMark&, WindowHandle window,
                         std::function<void()> job) const {
        if (reads)
            reads->watch(window, std::move(job));
    }
    std::shared_ptr<delivery::LastOffer<ClipboardMark, WindowHandle>> lastOffer() const {
        return last;
    }
    void putBackClipboard(const Saved& formats) const {
        *offer = {};
        x11::writeClipboard(connection, formats); // goes on by itself
    }

    // XTest reports nothing back: what reached the server is all there is to know.
    bool sendPaste() const {
        if (display() == nullptr)
            return false;
        x11::releaseStuckModifiers(display());
        x11::sendPasteKeys(display());
        return true;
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
        : _system{x11::connectToServer(), nullptr, std::make_shared<Offer>(),
                  QPointer<QObject>(&_timers)} {
        _system.reads = std::make_shared<x11::ClipboardReads>(_system.connection);
    }
    // The keymap goes back while the connection is still open.
    ~TextInsertX11() override { x11::restoreLingeringKeymap(); }

    // The user's own copy: no dictation of ours is on the clipboard any more.
    QCoro::Task<bool> clipboardSet(QString text) override {
        *_system.offer = {};
        return x11::writeClipboard(_system.connection, x11::textFormats(text));
    }
    QCoro::Task<std::optional<QString>> clipboardGet() override {
        return x11::readClipboardText(_system.connection);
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
