#include "delivery/x11/clipboard_x11.h"

#include "async.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <iterator>

#include <xcb/xcb.h>

// Xlib after every Qt header (its macros clash with Qt's names).
#include "platform/resources_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace voxate::x11 {
namespace {

using namespace std::chrono_literals;
using delivery::ClipboardContent;

// How often our connection is looked at for the owner's answer.
constexpr std::chrono::milliseconds kAnswerPoll = 2ms;

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Whether the CLIPBOARD selection belongs to Qt's connection now.
bool qtOwnsClipboard(const Connection& connection) {
    // Without an X connection (another Qt platform) Qt's clipboard is all there is.
    if (!connection.display || connection.qtIdMask == 0)
        return true;
    Display* display = connection.display.get();
    return connection.createdByQt(XGetSelectionOwner(display, atom(display, "CLIPBOARD")));
}

// Qt's own data: no other program is asked, so nothing waits.
ClipboardContent<QString> qtClipboard() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data =
        clipboard != nullptr ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (data == nullptr)
        return {};
    if (!data->hasText())
        return {std::nullopt, !data->formats().isEmpty()};
    return {data->text(), false};
}

using Clock = std::chrono::steady_clock;

// Takes the answer off our window's property: its type, format and bytes.
struct Property {
    Atom type = 0;
    int format = 0;
    QByteArray bytes;
};

std::optional<Property> takeProperty(Display* display, Window requestor, Atom property) {
    x11::ErrorTrap trap(display);
    Property taken;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(display, requestor, property, 0, LONG_MAX / 4, True, AnyPropertyType,
                           &taken.type, &taken.format, &count, &remaining, &data);
    const x11::XPtr<unsigned char> owned(data);
    if (status != Success || trap.failed() || data == nullptr)
        return std::nullopt;
    // Format 32 arrives as an array of long.
    const std::size_t unit = taken.format == 32 ? sizeof(long) : taken.format / 8;
    taken.bytes =
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count * unit));
    return taken;
}

// Asks the clipboard's owner for `target` on our window's property; what it put there, if it
// answered before `deadline` and could give `target`.
QCoro::Task<std::optional<Property>> convert(Connection connection, Atom target,
                                             Clock::time_point deadline) {
    Display* display = connection.display.get();
    // An answer to an earlier request that came too late is not this one's.
    XEvent event{};
    while (XCheckTypedWindowEvent(display, connection.requestor, SelectionNotify, &event) != 0) {
    }
    XConvertSelection(display, atom(display, "CLIPBOARD"), target,
                      atom(display, "_VOXATE_CLIPBOARD"), connection.requestor, CurrentTime);
    XFlush(display);
    while (true) {
        if (XCheckTypedWindowEvent(display, connection.requestor, SelectionNotify, &event) != 0) {
            if (event.xselection.property == None)
                co_return std::nullopt;
            co_return takeProperty(display, connection.requestor, event.xselection.property);
        }
        if (Clock::now() >= deadline)
            co_return std::nullopt;
        co_await sleepPrecisely(kAnswerPoll);
    }
}

// Whether the owner offers UTF-8 text, and whether it offers anything else a paste would lose.
struct Offer {
    bool text = false;
    bool data = false;
};

Offer offerIn(Display* display, const Property& targets) {
    Offer offer;
    if (targets.type != XA_ATOM || targets.format != 32)
        return offer;
    const Atom utf8 = atom(display, "UTF8_STRING");
    // The targets every owner answers that say nothing about the content.
    const Atom meta[] = {atom(display, "TARGETS"), atom(display, "MULTIPLE"),
                         atom(display, "TIMESTAMP"), atom(display, "SAVE_TARGETS")};
    const auto* atoms = reinterpret_cast<const long*>(targets.bytes.constData());
    for (qsizetype i = 0; i < targets.bytes.size() / qsizetype(sizeof(long)); ++i) {
        const auto target = static_cast<Atom>(atoms[i]);
        if (target == utf8)
            offer.text = true;
        else if (std::find(std::begin(meta), std::end(meta), target) == std::end(meta))
            offer.data = true;
    }
    return offer;
}

} // namespace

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
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
        return connection;
    connection.display.reset(display, x11::DisplayCloser{});
    // Never mapped; it goes with the connection.
    XSetWindowAttributes attributes{};
    connection.requestor = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0,
                                         CopyFromParent, InputOnly, CopyFromParent, 0, &attributes);
    return connection;
}

QCoro::Task<ClipboardContent<QString>> readClipboard(Connection connection) {
    if (qtOwnsClipboard(connection))
        co_return qtClipboard();
    Display* display = connection.display.get();
    // Nobody owns it: an empty clipboard, nothing to put back.
    if (XGetSelectionOwner(display, atom(display, "CLIPBOARD")) == None)
        co_return ClipboardContent<QString>{};
    const ClipboardContent<QString> unsaved{std::nullopt, true};
    const auto deadline = Clock::now() + delivery::kClipboardAnswerTimeout;
    // What it offers first: an owner of an image may hand its bytes out as any target.
    const std::optional<Property> targets =
        co_await convert(connection, atom(display, "TARGETS"), deadline);
    if (!targets)
        co_return unsaved;
    const Offer offer = offerIn(display, *targets);
    if (!offer.text)
        co_return ClipboardContent<QString>{std::nullopt, offer.data};
    const std::optional<Property> text =
        co_await convert(connection, atom(display, "UTF8_STRING"), deadline);
    // INCR: the text comes in pieces, too large to wait for here.
    if (!text || text->format != 8 || text->type == atom(display, "INCR"))
        co_return unsaved;
    co_return ClipboardContent<QString>{QString::fromUtf8(text->bytes), false};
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
    // asking again works: a property change on the root reaches Qt's connection with the
    // server's current time.
    const QPointer<QClipboard> alive(clipboard);
    Display* display = connection.display.get();
    for (int attempt = 0; attempt < delivery::kClipboardAttempts; ++attempt) {
        XChangeProperty(display, DefaultRootWindow(display), atom(display, "_VOXATE_TIME"),
                        XA_INTEGER, 32, PropModeAppend, nullptr, 0);
        XFlush(display);
        co_await sleepPrecisely(delivery::kClipboardRetryPause);
        if (!alive)
            co_return false;
        clipboard->setText(text, QClipboard::Clipboard);
        if (qtOwnsClipboard(connection))
            co_return true;
    }
    co_return false;
}

bool clipboardHolds(const Connection& connection, const QString& text) {
    return qtOwnsClipboard(connection) && qtClipboard().text == text;
}

} // namespace voxate::x11
