/*
 * Copies the built program into a folder laid out like an installation, runs it with a private
 * home, and observes its processes through /proc and its windows through Xlib. The constructor of
 * Installed does the copying and fills an environment that start() hands to the process, so
 * variables must be set before start(). The started program's process id then leads engineOf() to
 * its engine, which alive() can follow until it ends. Desktop keeps one display connection that
 * its queries and key presses use unchecked, so open() must be true before they are called.
 */
#include "x11/installed_program.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

// Xlib after every Qt header (its macros clash with Qt's names).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace voxate::test {

namespace {

// Cuts `from` off each path and appends the rest to `to`: with `from` "/b/data", the file
// "/b/data/x/y" goes to `to` + "/x/y". `from` must therefore have no trailing slash. An existing
// target file makes the copy fail, as QFile::copy doesn't overwrite.
bool copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(source, target))
            return false;
    }
    return true;
}

// Compares WM_CLASS without regard to case: its instance name if `byName`, else its class name. A
// window without the property never matches.
bool isClass(Display* display, Window window, const char* className, bool byName) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint))
        return false;
    const bool match = qstricmp(byName ? hint.res_name : hint.res_class, className) == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return match;
}

} // namespace

// A failed copy is recorded as a test failure, but construction goes on. `base` must not hold an
// earlier copy.
Installed::Installed(const QString& base)
    : _bin(base + QStringLiteral("/bin"))
    , _environment(QProcessEnvironment::systemEnvironment()) {
    EXPECT_TRUE(QDir().mkpath(_bin));
    EXPECT_TRUE(QFile::copy(QStringLiteral(VOXATE_BIN_DIR "/voxate"), _bin + "/voxate"));
    EXPECT_TRUE(copyTree(QStringLiteral(VOXATE_BIN_DIR "/data"), _bin + "/data"));
    _environment.insert(QStringLiteral("HOME"), _home.path());
    _environment.insert(QStringLiteral("VOXATE_ENGINE_HOME"), _home.filePath("engine-data"));
    _environment.insert(QStringLiteral("VOXATE_ENGINE_SPEED"), QStringLiteral("0.1"));
    // The engine with its stand-in microphone and recogniser: tests script what it hears.
    _environment.insert(QStringLiteral("VOXATE_ENGINE_DEMO"), QStringLiteral("1"));
}

Installed::~Installed() {
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        // Waits here because the temporary home is removed right after this body.
        _process.waitForFinished(5000);
    }
}

void Installed::setEnvironment(const QString& name, const QString& value) {
    _environment.insert(name, value);
}

bool Installed::start() {
    _process.setProcessEnvironment(_environment);
    _process.setWorkingDirectory(_bin);
    _process.start(_bin + "/voxate", {});
    return _process.waitForStarted();
}

// Reading drains the process's buffer, so the pieces are gathered in `_output` and each call
// returns the whole text.
QString Installed::standardOutput() {
    _output += QString::fromUtf8(_process.readAllStandardOutput());
    return _output;
}

std::optional<qint64> engineOf(qint64 parent) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // The parent's id is the fourth field, after the name in parentheses.
        const QByteArray fields = stat.readAll();
        // The name may itself hold spaces and parentheses, hence the last ')': "42 (a) b) S 17 42"
        // leaves "S 17 42", and rest[1] is 17.
        const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (rest.size() <= 1 || rest[1].toLongLong() != parent)
            continue;
        // The native engine, or a Python one through its interpreter.
        const QByteArray command = cmdline.readAll();
        const QByteArray program = command.left(command.indexOf('\0'));
        if (program.endsWith("/voxate-engine") || command.contains("engine.py"))
            return entry.toLongLong();
    }
    return std::nullopt;
}

// Signal 0 delivers nothing and only checks that the process exists; one that has ended but isn't
// yet reaped still counts as alive.
bool alive(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

Desktop::Desktop()
    : _display(XOpenDisplay(nullptr)) {}

Desktop::~Desktop() {
    if (_display)
        XCloseDisplay(_display);
}

unsigned long Desktop::trayIcon(const char* name) {
    XSync(_display, False);
    unsigned long found = 0;
    _walk(DefaultRootWindow(_display), false, name, found);
    return found;
}

// Depth-first search that ends at the first match. `inTray` is passed by value, so it holds only
// for windows below a "trayer" window, and the program's windows elsewhere are passed over.
void Desktop::_walk(unsigned long window, bool inTray, const char* name, unsigned long& found) {
    if (found)
        return;
    if (inTray && isClass(_display, window, name, true)) {
        found = window;
        return;
    }
    inTray = inTray || isClass(_display, window, "trayer", false);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(_display, window, &root, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i)
        _walk(children[i], inTray, name, found);
    if (children)
        XFree(children);
}

bool Desktop::viewable(unsigned long window) {
    XWindowAttributes attributes{};
    // IsViewable also requires every ancestor to be mapped, so an icon inside a hidden panel
    // doesn't count.
    return XGetWindowAttributes(_display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

namespace {

// A property of one 32-bit item (a window, a cardinal); 0 when it isn't there.
unsigned long property32(Display* display, Window window, const char* name, Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    // Xlib returns 32-bit items as an array of longs, hence the cast to unsigned long even where
    // that is 64 bits wide.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type,
                           &actualType, &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return value;
}

} // namespace

unsigned long Desktop::activeWindow() {
    return property32(_display, DefaultRootWindow(_display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
}

qint64 Desktop::processOf(unsigned long window) {
    return static_cast<qint64>(property32(_display, window, "_NET_WM_PID", XA_CARDINAL));
}

bool Desktop::grabAltSpace() {
    const KeyCode space = XKeysymToKeycode(_display, XK_space);
    // The grab matches Alt with no other modifier, and lasts until the display connection closes.
    XGrabKey(_display, space, Mod1Mask, DefaultRootWindow(_display), True, GrabModeAsync,
             GrabModeAsync);
    XSync(_display, False);
    return space != 0;
}

void Desktop::press(std::initializer_list<const char*> keys) {
    std::vector<KeyCode> codes;
    for (const char* key : keys)
        codes.push_back(XKeysymToKeycode(_display, XStringToKeysym(key)));
    for (const KeyCode code : codes)
        XTestFakeKeyEvent(_display, code, True, CurrentTime);
    // Released in reverse: Alt down, space down, space up, Alt up.
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        XTestFakeKeyEvent(_display, *code, False, CurrentTime);
    XFlush(_display);
}

} // namespace voxate::test
