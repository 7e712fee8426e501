#include "delivery/x11/clipboard_x11.h"

#include "async.h"

#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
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

// Answers come on one of a few properties of our window, a different one for each request, so
// that an answer to an earlier request that came late is never taken for this one's.
constexpr int kAnswerProperties = 8;

// Whether the CLIPBOARD selection belongs to Qt's connection now.
bool qtOwnsClipboard(const Connection& connection) {
    // Without an X connection (another Qt platform) Qt's clipboard is all there is.
    if (!connection.display || connection.qtIdMask == 0)
        return true;
    Display* display = connection.display.get();
    return connection.createdByQt(XGetSelectionOwner(display, atom(display, "CLIPBOARD")));
}

const QMimeData* qtClipboardData() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard != nullptr ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
}

// Qt's own data: no other program is asked, so nothing waits.
std::optional<QString> qtClipboardText() {
    const QMimeData* data = qtClipboardData();
    if (data == nullptr || !data->hasText())
        return std::nullopt;
    return data->text();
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

// What became of one request to the clipboard's owner.
struct Answer {
    enum class Kind { data, refused, lost } kind = Kind::lost;
    Property property;
};

// Drops what earlier requests left in our queue: answers that came too late, and the property
// changes of our own reads.
void dropStaleEvents(Display* display, Window requestor) {
    XEvent event{};
    while (XCheckTypedWindowEvent(display, requestor, SelectionNotify, &event) != 0 ||
           XCheckTypedWindowEvent(display, requestor, PropertyNotify, &event) != 0) {
    }
}

// Receives an answer too large for one property: the owner puts it there piece by piece, each
// after we took the one before, and ends with an empty piece.
QCoro::Task<Answer> receiveInPieces(Connection connection, Atom property, qsizetype budget) {
    Display* display = connection.display.get();
    const Window requestor = connection.requestor;
    Answer answer{Answer::Kind::data, {}};
    auto deadline = Clock::now() + delivery::kClipboardAnswerTimeout;
    XEvent event{};
    while (true) {
        while (XCheckTypedWindowEvent(display, requestor, PropertyNotify, &event) != 0) {
            if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue)
                continue;
            const std::optional<Property> piece = takeProperty(display, requestor, property);
            if (!piece)
                co_return Answer{};
            if (piece->bytes.isEmpty())
                co_return answer;
            answer.property.type = piece->type;
            answer.property.format = piece->format;
            answer.property.bytes += piece->bytes;
            if (answer.property.bytes.size() > budget)
                co_return Answer{};
            deadline = Clock::now() + delivery::kClipboardAnswerTimeout;
        }
        if (Clock::now() >= deadline)
            co_return Answer{};
        co_await sleepPrecisely(kAnswerPoll);
    }
}

// Asks the clipboard's owner for `target`; what it answered within 240 ms (and, for a large
// answer, with no more than 240 ms between its pieces), up to `budget` bytes.
QCoro::Task<Answer> convert(Connection connection, Atom target, qsizetype budget) {
    static int nextProperty = 0;
    Display* display = connection.display.get();
    const Window requestor = connection.requestor;
    const Atom clipboard = atom(display, "CLIPBOARD");
    const QByteArray name =
        "_VOXATE_CLIPBOARD_" + QByteArray::number(nextProperty++ % kAnswerProperties);
    const Atom property = atom(display, name.constData());
    dropStaleEvents(display, requestor);
    XDeleteProperty(display, requestor, property);
    XConvertSelection(display, clipboard, target, property, requestor, CurrentTime);
    XFlush(display);
    const auto deadline = Clock::now() + delivery::kClipboardAnswerTimeout;
    XEvent event{};
    while (true) {
        while (XCheckTypedWindowEvent(display, requestor, SelectionNotify, &event) != 0) {
            const XSelectionEvent& notify = event.xselection;
            if (notify.selection != clipboard || notify.target != target)
                continue;
            if (notify.property == None)
                co_return Answer{Answer::Kind::refused, {}};
            if (notify.property != property)
                continue;
            std::optional<Property> taken = takeProperty(display, requestor, property);
            if (!taken)
                co_return Answer{Answer::Kind::refused, {}};
            if (taken->type == atom(display, "INCR"))
                co_return co_await receiveInPieces(connection, property, budget);
            if (taken->bytes.size() > budget)
                co_return Answer{};
            co_return Answer{Answer::Kind::data, std::move(*taken)};
        }
        if (Clock::now() >= deadline)
            co_return Answer{};
        co_await sleepPrecisely(kAnswerPoll);
    }
}

std::vector<Atom> atomsIn(const Property& targets) {
    std::vector<Atom> atoms;
    if (targets.type != XA_ATOM || targets.format != 32)
        return atoms;
    const auto* values = reinterpret_cast<const long*>(targets.bytes.constData());
    for (qsizetype i = 0; i < targets.bytes.size() / qsizetype(sizeof(long)); ++i)
        atoms.push_back(static_cast<Atom>(values[i]));
    return atoms;
}

bool contains(const std::vector<Atom>& atoms, Atom wanted) {
    return std::find(atoms.begin(), atoms.end(), wanted) != atoms.end();
}

QString atomName(Display* display, Atom value) {
    const x11::XPtr<char> name(XGetAtomName(display, value));
    return name ? QString::fromLatin1(name.get()) : QString();
}

} // namespace

ClipboardReads::ClipboardReads(const Connection& connection)
    : _connection(connection) {
    if (Display* display = _connection.display.get()) {
        _clipboard = atom(display, "CLIPBOARD");
        _targets = atom(display, "TARGETS");
        _timestamp = atom(display, "TIMESTAMP");
    }
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installNativeEventFilter(this);
}

ClipboardReads::~ClipboardReads() {
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

void ClipboardReads::watch(unsigned long window, std::function<void()> onRead) {
    _client = window != 0 && _connection.qtIdMask != 0
                  ? std::optional<unsigned long>(_connection.clientOf(window))
                  : std::nullopt;
    _onRead = std::move(onRead);
}

bool ClipboardReads::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!_client || !_onRead || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
    // The list of formats is asked for by anyone who looks; the content is what a paste takes.
    if (request->selection != _clipboard || request->target == _targets ||
        request->target == _timestamp)
        return false;
    // A clipboard manager copies every new content at once: only the target's read counts.
    if (_connection.clientOf(request->requestor) != *_client)
        return false;
    const std::function<void()> onRead = _onRead; // it may replace the watch
    onRead();
    return false;
}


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
    // Never mapped; it goes with the connection. Large answers arrive in pieces, each announced
    // by a property change.
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    connection.requestor =
        XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, CopyFromParent,
                      InputOnly, CopyFromParent, CWEventMask, &attributes);
    return connection;
}

QCoro::Task<ClipboardContent<ClipboardSnapshot>> readClipboard(Connection connection) {
    using Content = ClipboardContent<ClipboardSnapshot>;
    if (qtOwnsClipboard(connection)) {
        const QMimeData* data = qtClipboardData();
        if (data == nullptr || data->formats().isEmpty())
            co_return Content{};
        ClipboardSnapshot formats;
        for (const QString& format : data->formats())
            formats.push_back({format, data->data(format)});
        co_return Content{std::move(formats), false};
    }
    Display* display = connection.display.get();
    // Nobody owns it: an empty clipboard, nothing to put back.
    if (XGetSelectionOwner(display, atom(display, "CLIPBOARD")) == None)
        co_return Content{};
    const Content unsaved{std::nullopt, true};
    const Answer targets =
        co_await convert(connection, atom(display, "TARGETS"), kClipboardSizeBound);
    if (targets.kind != Answer::Kind::data)
        co_return unsaved;
    const std::vector<Atom> offered = atomsIn(targets.property);
    const Atom utf8 = atom(display, "UTF8_STRING");
    const Atom latin1 = XA_STRING;
    // Qt offers text/plain again as all of these, from the UTF-8 text.
    const std::vector<Atom> textForms = {utf8, latin1, atom(display, "TEXT"),
                                         atom(display, "COMPOUND_TEXT"),
                                         atom(display, "text/plain")};
    // The targets every owner answers that say nothing about the content.
    const std::vector<Atom> meta = {
        atom(display, "TARGETS"),         atom(display, "MULTIPLE"),
        atom(display, "TIMESTAMP"),       atom(display, "SAVE_TARGETS"),
        atom(display, "DELETE"),          atom(display, "INSERT_SELECTION"),
        atom(display, "INSERT_PROPERTY"), atom(display, "_QT_SELECTION"),
    };
    // Content only the X server holds, gone with its owner.
    const std::vector<Atom> serverHeld = {XA_PIXMAP, XA_BITMAP, XA_DRAWABLE, XA_COLORMAP,
                                          XA_WINDOW};
    ClipboardSnapshot formats;
    qsizetype total = 0;
    bool serverHeldOnly = false;
    const auto keep = [&](const QString& name, const Answer& answer) {
        if (answer.kind != Answer::Kind::data || answer.property.format != 8)
            return;
        total += answer.property.bytes.size();
        formats.push_back({name, answer.property.bytes});
    };
    const Atom textSource = contains(offered, utf8) ? utf8 : contains(offered, latin1) ? latin1 : 0;
    if (textSource != 0) {
        Answer text = co_await convert(connection, textSource, kClipboardSizeBound);
        if (text.kind == Answer::Kind::lost)
            co_return unsaved;
        // ICCCM's STRING is Latin-1.
        if (textSource == latin1)
            text.property.bytes = QString::fromLatin1(text.property.bytes).toUtf8();
        keep(QStringLiteral("text/plain"), text);
    }
    for (const Atom target : offered) {
        if (contains(meta, target) || contains(textForms, target))
            continue;
        if (contains(serverHeld, target)) {
            serverHeldOnly = true;
            continue;
        }
        const QString name = atomName(display, target);
        if (name.isEmpty() || name.startsWith(QLatin1Char('_')))
            continue;
        const Answer answer = co_await convert(connection, target, kClipboardSizeBound - total);
        if (answer.kind == Answer::Kind::lost)
            co_return unsaved;
        keep(name, answer);
    }
    if (formats.empty())
        co_return serverHeldOnly ? unsaved : Content{};
    co_return Content{std::move(formats), false};
}

QCoro::Task<std::optional<QString>> readClipboardText(Connection connection) {
    if (qtOwnsClipboard(connection))
        co_return qtClipboardText();
    Display* display = connection.display.get();
    if (XGetSelectionOwner(display, atom(display, "CLIPBOARD")) == None)
        co_return std::nullopt;
    const Answer targets =
        co_await convert(connection, atom(display, "TARGETS"), kClipboardSizeBound);
    if (targets.kind != Answer::Kind::data ||
        !contains(atomsIn(targets.property), atom(display, "UTF8_STRING")))
        co_return std::nullopt;
    const Answer text =
        co_await convert(connection, atom(display, "UTF8_STRING"), kClipboardSizeBound);
    if (text.kind != Answer::Kind::data || text.property.format != 8)
        co_return std::nullopt;
    co_return QString::fromUtf8(text.property.bytes);
}

ClipboardSnapshot textFormats(const QString& text) {
    return {{QStringLiteral("text/plain"), text.toUtf8()}};
}

QCoro::Task<bool> writeClipboard(Connection connection, ClipboardSnapshot formats) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        co_return false;
    const auto offer = [&] {
        auto* data = new QMimeData;
        for (const SavedFormat& format : formats)
            data->setData(format.name, format.bytes);
        clipboard->setMimeData(data, QClipboard::Clipboard);
    };
    // Qt asks for the selection and only warns when it did not get it: the server says.
    offer();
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
        offer();
        if (qtOwnsClipboard(connection))
            co_return true;
    }
    co_return false;
}

const QMimeData* clipboardData() { return qtClipboardData(); }

bool clipboardHolds(const Connection& connection, const QMimeData* data) {
    return data != nullptr && qtOwnsClipboard(connection) && qtClipboardData() == data;
}

} // namespace voxate::x11
