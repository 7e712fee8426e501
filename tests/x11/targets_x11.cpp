/*
 * Gives tests real windows to type into and shows the X server's state as other programs see it.
 * The editor target is a helper process that takes commands as lines on its input and answers on
 * its output; the terminal target runs a shell that appends the typed bytes to a file, which is
 * read back as the text. Both find their window by a unique title in the window manager's list.
 * The X helpers share one connection, and `quietly` guards requests on windows that may vanish
 * meanwhile. The clipboard helpers go through xclip, so that another process really asks for or
 * owns the data.
 */
#include "x11/targets_x11.h"

#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstring>

// Xlib after every Qt header (its macros clash with Qt's names).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace voxate::test {
namespace {

// One connection for the helpers, open for the life of the test program.
Display* display() {
    // Opened at the first call. A failed opening is kept as null and not tried again.
    static Display* const connection = XOpenDisplay(nullptr);
    return connection;
}

// Runs `request` with X errors ignored; true when none came.
template <class Request> bool quietly(Request request) {
    // Static because an X error handler is a plain function and can't capture. Calls must not be
    // nested: an inner one would reset the outer one's result.
    static bool failed = false;
    // Errors of earlier requests arrive here, under the previous handler, and are not blamed on
    // `request`.
    XSync(display(), False);
    failed = false;
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) {
        failed = true;
        return 0;
    });
    request();
    // X reports errors late; without this round trip they would reach the restored handler
    // instead.
    XSync(display(), False);
    XSetErrorHandler(previous);
    return !failed;
}

// Reads a window list from the root window, at most 4096 entries. A property that is absent or of
// another type gives an empty list.
std::vector<Window> windowList(const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<Window> windows;
    if (XGetWindowProperty(display(), DefaultRootWindow(display()),
                           XInternAtom(display(), property, False), 0, 4096, False, XA_WINDOW,
                           &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr && format == 32) {
        windows.resize(count);
        // Items of format 32 come as longs, the size of `Window`, so the bytes can be copied as
        // they are.
        std::memcpy(windows.data(), data, count * sizeof(Window));
    }
    if (data != nullptr)
        XFree(data);
    return windows;
}

// Prefers the UTF-8 title and falls back to the older WM_NAME. A window that vanishes between the
// listing and this call gives an empty title instead of ending the test program.
QString titleOf(Window window) {
    QString title;
    quietly([&] {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display(), window, XInternAtom(display(), "_NET_WM_NAME", False), 0,
                               1024, False, XInternAtom(display(), "UTF8_STRING", False), &type,
                               &format, &count, &remaining, &data) == Success &&
            data != nullptr) {
            // The count is in bytes here, as the items of a UTF-8 string are 8 bits wide.
            title = QString::fromUtf8(reinterpret_cast<const char*>(data),
                                      static_cast<qsizetype>(count));
        }
        if (data != nullptr)
            XFree(data);
        if (title.isEmpty()) {
            char* name = nullptr;
            if (XFetchName(display(), window, &name) != 0 && name != nullptr) {
                title = QString::fromLocal8Bit(name);
                XFree(name);
            }
        }
    });
    return title;
}

// Gives, for example, "voxate-editor-4321-1" and then "voxate-terminal-4321-2". The process id
// keeps test programs running side by side apart, the serial number the windows of one program.
QString uniqueTitle(const char* kind) {
    static int serial = 0;
    return QStringLiteral("voxate-%1-%2-%3")
        .arg(QLatin1String(kind))
        .arg(QCoreApplication::applicationPid())
        .arg(++serial);
}

QProcessEnvironment utf8Environment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides the other locale variables, so the targets work in UTF-8 whatever the tests
    // were started with.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return environment;
}

} // namespace

// The length counts UTF-16 units, not characters. The same `units` always gives the same text, as
// the pieces are repeated in order and then cut.
QString mixedText(qsizetype units) {
    // Latin with shifted symbols, Cyrillic of both cases, accents, emoji, tabs and newlines.
    static const QString pieces[] = {
        QStringLiteral("Hello, World! (x+y)*2 = {a|b}; "),
        QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю. "),
        QStringLiteral("ЁЛКИ-ПАЛКИ №5 "),
        QStringLiteral("smile \U0001F600 rocket \U0001F680 "),
        QStringLiteral("café naïve façade — «quotes» "),
        QStringLiteral("tab\there\n"),
        QStringLiteral("Über straße ÆØÅ ł ğ ş "),
        QStringLiteral("\n"),
    };
    QString text;
    for (int i = 0; text.size() < units; ++i)
        text += pieces[i % std::size(pieces)];
    text.truncate(units);
    // Never end on half of a surrogate pair.
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.back() = QLatin1Char('.');
    return text;
}

bool Target::waitForText(const QString& expected, std::chrono::milliseconds timeout) {
    // The target's text is asked for at most every 50 ms: each question is a round trip.
    QElapsedTimer clock;
    clock.start();
    while (true) {
        // Asked before the clock is looked at, so even a zero timeout compares once. The time
        // spent inside `text()` is not cut short, so the whole wait can exceed `timeout`.
        if (text() == expected)
            return true;
        if (clock.elapsed() > timeout.count())
            return false;
        // The condition never holds, so this is a plain pause of 50 ms.
        waitUntil([] { return false; }, 50ms);
    }
}

// --- the Qt editor ---------------------------------------------------------------------------

EditorTarget::EditorTarget() {
    _process.setProcessEnvironment(utf8Environment());
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString title = uniqueTitle("editor");
    _process.start(QStringLiteral(VOXATE_BIN_DIR "/x11_text_target"), {title});
    // Ready once the window manager manages the window.
    if (_reply("ready ", 20s))
        _window = windowTitled(title);
}

EditorTarget::~EditorTarget() { close(); }

// Lines that don't match are dropped for good. Commands therefore have to go one at a time, each
// with its answer read before the next is sent. Gives nothing on a timeout or when the process
// ends without a matching line.
std::optional<QByteArray> EditorTarget::_reply(const QByteArray& prefix,
                                               std::chrono::milliseconds timeout) {
    std::optional<QByteArray> found;
    // An empty answer ends with the word: the line is trimmed.
    const QByteArray word = prefix.trimmed();
    waitUntil(
        [&] {
            while (_process.canReadLine()) {
                const QByteArray line = _process.readLine().trimmed();
                if (line == word || line.startsWith(prefix)) {
                    // With the prefix "text ", the line "text aGk=" gives "aGk=", and a bare
                    // "text" gives empty bytes, which is still an answer.
                    found = line.mid(word.size()).trimmed();
                    return true;
                }
            }
            // An ended process can't answer any more, so the wait stops at once; what it printed
            // before is read first.
            return _process.state() == QProcess::NotRunning;
        },
        timeout);
    return found;
}

QString EditorTarget::text() {
    _process.write("text\n");
    const auto reply = _reply("text ", 20s);
    // Base64 keeps newlines in the text from breaking the one-line answer. The marker makes a
    // silent target differ from an empty editor.
    return reply ? QString::fromUtf8(QByteArray::fromBase64(*reply)) : QStringLiteral("<no reply>");
}

void EditorTarget::clear() {
    _process.write("clear\n");
    // Waits for the answer so that the text asked for next is the emptied one.
    _reply("ok", 20s);
}

void EditorTarget::close() {
    if (_process.state() == QProcess::NotRunning)
        return;
    // The target sees the end of its input and can leave by itself; it is killed only if it is
    // still there after five seconds.
    _process.closeWriteChannel();
    if (!_process.waitForFinished(5000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

bool EditorTarget::focused() {
    _process.write("focus\n");
    // A missing answer compares unequal, so silence counts as not focused.
    return _reply("focus ", 20s) == QByteArray("1");
}

// Sends all formats in one line, names and data in base64, so that spaces, colons and newlines in
// them can't split it. "text/plain" with "hi" becomes "own dGV4dC9wbGFpbg==:aGk=".
bool EditorTarget::own(const std::vector<std::pair<QString, QByteArray>>& formats) {
    QByteArray command = "own";
    for (const auto& [name, data] : formats)
        command += ' ' + name.toUtf8().toBase64() + ':' + data.toBase64();
    _process.write(command + '\n');
    return _reply("ok", 20s).has_value();
}

void EditorTarget::stall(std::chrono::milliseconds duration) {
    _process.write("stall " + QByteArray::number(static_cast<qint64>(duration.count())) + "\n");
    _reply("ok", 20s);
}

void EditorTarget::expect(qsizetype units) {
    // No answer is awaited here; `reached` picks it up later. A command in between that waits for
    // its own answer could read the "reached" line and drop it.
    _process.write("expect " + QByteArray::number(units) + "\n");
}

std::optional<qint64> EditorTarget::reached(std::chrono::milliseconds timeout) {
    const auto reply = _reply("reached ", timeout);
    if (!reply)
        return std::nullopt;
    return reply->toLongLong();
}

bool focus(TextInsert& insert, Target& target, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] { return QCoro::waitFor(insert.restoreFocus(target.window())) && target.focused(); },
        timeout);
}

// --- the terminal ----------------------------------------------------------------------------

TerminalTarget::TerminalTarget(const QString& program) {
    const QString title = uniqueTitle("terminal");
    const QString file = _dir.filePath(QStringLiteral("typed"));
    // Created up front, so that the text can be read and cleared even before the shell has opened
    // the file.
    QFile(file).open(QIODevice::WriteOnly);
    // Raw bytes to the file: no echo, no line editing, no signal or flow-control keys.
    const QString script =
        QStringLiteral("stty -icanon -echo -isig -ixon -iexten min 1 time 0; exec cat >> '%1'")
            .arg(file);
    _process.setProcessEnvironment(utf8Environment());
    const QStringList command = {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                 script};
    // The terminals name their options differently, but both get the same title and size. `-e`
    // comes last because everything after it is the command to run.
    if (program == QLatin1String("st"))
        _process.start(program, QStringList{QStringLiteral("-t"), title, QStringLiteral("-g"),
                                            QStringLiteral("80x20")} +
                                    command);
    else
        _process.start(program, QStringList{QStringLiteral("-u8"), QStringLiteral("-T"), title,
                                            QStringLiteral("-geometry"), QStringLiteral("80x20")} +
                                    command);
    _window = windowTitled(title);
    // The shell has set up the terminal once `stty` has run; give it a moment after the window.
    waitUntil([] { return false; }, 300ms);
}

TerminalTarget::~TerminalTarget() { close(); }

QString TerminalTarget::text() {
    QFile file(_dir.filePath(QStringLiteral("typed")));
    // A read in the middle of a multi-byte character decodes to a replacement character;
    // `waitForText` gets over that by asking again.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TerminalTarget::clear() {
    // `cat` appends, so an emptied file stays free of holes.
    QFile(_dir.filePath(QStringLiteral("typed"))).resize(0);
}

void TerminalTarget::close() {
    if (_process.state() == QProcess::NotRunning)
        return;
    // Asks the terminal to end first and kills it only after five seconds.
    _process.terminate();
    if (!_process.waitForFinished(5000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

// --- the X server ----------------------------------------------------------------------------

WindowHandle windowTitled(const QString& title, std::chrono::milliseconds timeout) {
    WindowHandle found = 0;
    waitUntil(
        [&] {
            // The list is read afresh in each round, as the window appears there only once the
            // window manager has taken it over. The result is 0 when that doesn't happen in time.
            for (const Window window : windowList("_NET_CLIENT_LIST")) {
                if (titleOf(window) == title) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

WindowHandle activeWindow() {
    // The property has the same type as a window list, with a single entry, so the same reader
    // serves.
    const std::vector<Window> active = windowList("_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
}

bool windowExists(WindowHandle window) {
    XWindowAttributes attributes{};
    Status status = 0;
    // For a window that is gone the server sends an error, which would end the program under
    // Xlib's default handler.
    const bool ok = quietly([&] { status = XGetWindowAttributes(display(), window, &attributes); });
    return ok && status != 0;
}

std::vector<unsigned long> keymapSnapshot() {
    int first = 0;
    int last = 0;
    XDisplayKeycodes(display(), &first, &last);
    int perKey = 0;
    KeySym* symbols =
        XGetKeyboardMapping(display(), static_cast<KeyCode>(first), last - first + 1, &perKey);
    // A flat copy of `perKey` symbols for each key code in turn: codes 8 to 255 with 7 symbols
    // each make 248 * 7 = 1736 entries. Two snapshots can be compared directly to see whether the
    // keymap was changed.
    std::vector<unsigned long> snapshot(symbols, symbols + static_cast<std::ptrdiff_t>(perKey) *
                                                               (last - first + 1));
    XFree(symbols);
    return snapshot;
}

std::vector<int> keysDown() {
    char keys[32] = {};
    XQueryKeymap(display(), keys);
    std::vector<int> down;
    for (int key = 0; key < 256; ++key) {
        // The server answers with one bit for each key code: code 38 is bit 6 of byte 4.
        if ((keys[key / 8] & (1 << (key % 8))) != 0)
            down.push_back(key);
    }
    return down;
}

// The key stays down on the server until a second call with `down` false, so the caller has to
// release it.
void holdKey(unsigned long keysym, bool down) {
    XTestFakeKeyEvent(display(), XKeysymToKeycode(display(), keysym), down ? True : False,
                      CurrentTime);
    XSync(display(), False);
}

// Climbs to the ancestor directly below the root, which is the frame a window manager puts around
// the window. Without such a frame it is the window itself; a failed query gives 0.
WindowHandle frameOf(WindowHandle window) {
    Window current = window;
    while (true) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display(), current, &root, &parent, &children, &count) == 0)
            return 0;
        // Only the parent is needed, but Xlib allocates the list of children in any case.
        if (children != nullptr)
            XFree(children);
        if (parent == root)
            return current;
        current = parent;
    }
}

void iconify(WindowHandle window) {
    XIconifyWindow(display(), window, DefaultScreen(display()));
    // Makes sure that the server has the request. The window manager carries it out in its own
    // time, so the caller has to wait for the effect.
    XSync(display(), False);
}

// --- the clipboard as other processes see it --------------------------------------------------

std::optional<QByteArray> clipboardOfOthers(const QString& target) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"),
                 QStringLiteral("-t"), target});
    // Our own event loop may be the owner that has to answer.
    waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10s);
    // xclip fails when the clipboard has no owner or the owner doesn't offer `target`, so both
    // give nothing, as does a timeout.
    if (xclip.state() != QProcess::NotRunning || xclip.exitCode() != 0)
        return std::nullopt;
    return xclip.readAllStandardOutput();
}

std::optional<QString> clipboardOfOthers() {
    const std::optional<QByteArray> bytes = clipboardOfOthers(QStringLiteral("UTF8_STRING"));
    return bytes ? std::optional<QString>(QString::fromUtf8(*bytes)) : std::nullopt;
}

namespace {
Window clipboardOwner() {
    return XGetSelectionOwner(display(), XInternAtom(display(), "CLIPBOARD", False));
}
} // namespace

ClipboardOwner::ClipboardOwner(const QByteArray& data, const QString& type) {
    // Taken before xclip starts, as the change of owner is recognised only by comparing with it.
    const Window before = clipboardOwner();
    // `-quiet` keeps xclip in the foreground, so that `_process` itself is the owner and not a
    // child it left behind.
    _process.start(QStringLiteral("xclip"),
                   {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                    QStringLiteral("clipboard"), QStringLiteral("-t"), type, QStringLiteral("-i")});
    _process.waitForStarted(10000);
    _process.write(data);
    // Written now, not when the event loop runs.
    while (_process.bytesToWrite() > 0 && _process.waitForBytesWritten(10000)) {
    }
    // xclip reads its input to the end before it takes the clipboard, so the wait below would be
    // in vain without this.
    _process.closeWriteChannel();
    // Waits without the event loop, so that Qt has not yet seen the change of owner.
    QElapsedTimer clock;
    clock.start();
    while (clipboardOwner() == before && clock.elapsed() < 10000)
        QThread::msleep(5);
}

ClipboardOwner::~ClipboardOwner() {
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

// xclip leaves when another program takes the clipboard, so its running stands for owning.
bool ClipboardOwner::owns() const { return _process.state() == QProcess::Running; }

} // namespace voxate::test
