// Text delivery on X11: the CLIPBOARD selection through Qt, keystrokes through XTest, the focus
// through the window manager (EWMH).
//
// Keystrokes, the keymap, focus requests and window queries go through a connection of our
// own rather than Qt's: our synchronous round trips and error traps then never interleave with
// Qt's event reader, and keymap notifications caused by typing stay out of Qt's event stream.
// The clipboard stays with Qt's connection, whose event loop serves the selection to others.

#include "win/text_insert_backend.h"

#include "async.h"
#include "win/x11_keyboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>

#include <xcb/xcb.h>

// Xlib after every Qt header (its macros clash with Qt's names).
#include "win/x11_resources.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace voxate {
namespace {

using namespace std::chrono_literals;

constexpr int kClipboardAttempts = 12;
constexpr std::chrono::milliseconds kClipboardRetryPause = 20ms;
constexpr std::chrono::milliseconds kPastePause = 40ms;
constexpr std::chrono::milliseconds kClipboardRestoreDelay = 600ms;
constexpr int kFocusPolls = 30;
constexpr std::chrono::milliseconds kFocusPoll = 10ms;
// `_NET_ACTIVE_WINDOW` source indication of a pager: a request on the user's behalf, which
// window managers grant without focus-stealing prevention.
constexpr long kSourcePager = 2;

// What the operations share: our connection, and the id range of Qt's connection (every
// window Qt creates, the clipboard owner included, has an id in it).
struct Connection {
    x11::DisplayPtr display;
    std::uint32_t qtIdBase = 0;
    std::uint32_t qtIdMask = 0;

    bool createdByQt(unsigned long id) const {
        return qtIdMask != 0 && id != 0 && (id & ~static_cast<unsigned long>(qtIdMask)) == qtIdBase;
    }
};

Connection connectToServer() {
    Connection connection;
    const char* name = nullptr;
    if (const auto* x11 = qGuiApp != nullptr
                              ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                              : nullptr) {
        if (Display* qtDisplay = x11->display())
            name = DisplayString(qtDisplay);
        if (xcb_connection_t* xcb = x11->connection()) {
            const xcb_setup_t* setup = xcb_get_setup(xcb);
            connection.qtIdBase = setup->resource_id_base;
            connection.qtIdMask = setup->resource_id_mask;
        }
    }
    if (Display* display = XOpenDisplay(name))
        connection.display.reset(display, x11::DisplayCloser{});
    return connection;
}

// --- clipboard ------------------------------------------------------------------------------

// The clipboard's text, and whether it holds something else instead (an image, files): a paste
// would put our text in the place of that for good, since only text can be put back.
struct ClipboardContent {
    std::optional<QString> text;
    bool otherData = false;
};

ClipboardContent clipboardContent() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data =
        clipboard != nullptr ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (data == nullptr)
        return {};
    if (!data->hasText())
        return {std::nullopt, !data->formats().isEmpty()};
    return {data->text(), false};
}

std::optional<QString> readClipboard() { return clipboardContent().text; }

// Whether the CLIPBOARD selection belongs to Qt's connection now.
bool qtOwnsClipboard(const Connection& connection) {
    // Without an X connection (another Qt platform) Qt's clipboard is all there is.
    if (!connection.display || connection.qtIdMask == 0)
        return true;
    Display* display = connection.display.get();
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    return connection.createdByQt(XGetSelectionOwner(display, clipboard));
}

// A property change on the root window: every client watching the root (Qt's connection is
// one) gets an event stamped with the server's current time.
void stampRoot(Display* display) {
    XChangeProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, "_VOXATE_TIME", False), XA_INTEGER, 32, PropModeAppend,
                    nullptr, 0);
    XSync(display, False);
}

QCoro::Task<bool> writeClipboard(Connection connection, QString text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        co_return false;
    // Qt asks for the selection and only warns when it did not get it: the server says.
    clipboard->setText(text, QClipboard::Clipboard);
    if (qtOwnsClipboard(connection))
        co_return true;
    // WORKAROUND: Qt asks for the selection with the time of the last event it handled; when
    // another client took the selection later than that, the server ignores the request and Qt
    // warns "Cannot set X11 selection owner". Once Qt has handled an event with a newer time,
    // asking again works: up to 12 attempts 20 ms apart, the event loop running in between.
    const QPointer<QClipboard> alive(clipboard);
    for (int attempt = 0; attempt < kClipboardAttempts; ++attempt) {
        stampRoot(connection.display.get());
        co_await sleepPrecisely(kClipboardRetryPause);
        if (!alive)
            co_return false;
        clipboard->setText(text, QClipboard::Clipboard);
        if (qtOwnsClipboard(connection))
            co_return true;
    }
    co_return false;
}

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

// --- flows ----------------------------------------------------------------------------------

QCoro::Task<bool> pasteText(Connection connection, QPointer<QObject> timers, QString text,
                            bool restoreClipboard) {
    Display* display = connection.display.get();
    const bool terminal = display != nullptr && isTerminal(display, activeWindow(display));
    ClipboardContent earlier;
    if (restoreClipboard && !terminal)
        earlier = clipboardContent();
    // Typed instead: into a terminal, which takes no Ctrl+V, and over a clipboard holding an
    // image or files that the earlier clipboard is to come back as.
    if (terminal || earlier.otherData)
        co_return co_await x11::typeText(connection.display, std::move(text));
    if (!co_await writeClipboard(connection, text))
        co_return false;
    co_await sleepPrecisely(kPastePause);
    if (display != nullptr) {
        x11::releaseStuckModifiers(display);
        x11::sendPasteKeys(display);
    }
    if (earlier.text && timers) {
        QTimer::singleShot(kClipboardRestoreDelay, Qt::PreciseTimer, timers.data(),
                           [connection, text, earlier = *earlier.text] {
                               // Only our own text makes way: whatever the user copied in the
                               // meantime stays.
                               if (readClipboard() == text)
                                   writeClipboard(connection, earlier); // goes on by itself
                           });
    }
    co_return true;
}

QCoro::Task<bool> typeInto(Connection connection, QString text) {
    if (!connection.display)
        co_return false;
    co_return co_await x11::typeText(connection.display, std::move(text));
}

QCoro::Task<bool> focusWindow(Connection connection, WindowHandle window) {
    Display* display = connection.display.get();
    if (window == 0 || display == nullptr)
        co_return false;
    const auto target = static_cast<Window>(window);
    if (!windowExists(display, target))
        co_return false;
    requestActivation(display, target);
    for (int poll = 0; poll < kFocusPolls; ++poll) {
        if (activeWindow(display) == window)
            co_return true;
        co_await sleepPrecisely(kFocusPoll);
    }
    co_return activeWindow(display) == window;
}

class TextInsertX11 final : public TextInsert {
public:
    TextInsertX11()
        : _connection(connectToServer()) {}
    // The keymap goes back while the connection is still open.
    ~TextInsertX11() override { x11::restoreLingeringKeymap(); }

    QCoro::Task<bool> clipboardSet(QString text) override {
        return writeClipboard(_connection, std::move(text));
    }
    std::optional<QString> clipboardGet() override { return readClipboard(); }

    QCoro::Task<bool> paste(QString text, bool restoreClipboard) override {
        return pasteText(_connection, QPointer<QObject>(&_timers), std::move(text),
                         restoreClipboard);
    }
    QCoro::Task<bool> type(QString text) override { return typeInto(_connection, std::move(text)); }
    QCoro::Task<bool> restoreFocus(WindowHandle window) override {
        return focusWindow(_connection, window);
    }

    WindowHandle foregroundWindow() override {
        Display* display = _connection.display.get();
        return display != nullptr ? activeWindow(display) : 0;
    }

    bool isOwnWindow(WindowHandle window) override {
        if (window == 0)
            return false;
        if (_connection.createdByQt(window))
            return true;
        Display* display = _connection.display.get();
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
    Connection _connection;
    // Parent of the clipboard-restore timers: they end with this object.
    QObject _timers;
};

} // namespace

std::unique_ptr<TextInsert> createTextInsert() { return std::make_unique<TextInsertX11>(); }

} // namespace voxate
