#pragma once

// The built program as a user installs and runs it, and the desktop around it as the X server
// shows it: for the desktop tests and the desktop bench.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <optional>

using XDisplay = struct _XDisplay;

namespace voxate::test {

// `voxate` and its `data` folder copied to `<base>/bin`, so that the engine folder it finds is
// whatever `<base>/engine` holds, or none. It runs with a home of its own (one instance per
// user) and the engine's data there.
class Installed {
public:
    explicit Installed(const QString& base);
    ~Installed();

    // Extra variables for the program and its engine.
    void setEnvironment(const QString& name, const QString& value);
    // Starts the program; false when it could not be started.
    bool start();

    QProcess& process() { return _process; }
    // Everything the program has printed so far.
    QString standardOutput();

private:
    QString _bin;
    QTemporaryDir _home;
    QProcessEnvironment _environment;
    QProcess _process;
    QString _output;
};

// The engine process the program `parent` started, if there is one: the native engine or a
// Python engine.
std::optional<qint64> engineOf(qint64 parent);
bool alive(qint64 pid);

// Looks at the X server: the tray host's icons, window states, grabs.
class Desktop {
public:
    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool open() const { return _display != nullptr; }

    // The window of a tray icon of the program whose class name is `name`, embedded in the tray
    // host's panel; 0 when there is none.
    unsigned long trayIcon(const char* name = "voxate");
    bool viewable(unsigned long window);
    // The window manager's active window.
    unsigned long activeWindow();
    // The process that owns `window`, as it says (`_NET_WM_PID`); 0 when it doesn't.
    qint64 processOf(unsigned long window);
    // Holds Alt+Space on the root window, as another program that took the hotkey would.
    bool grabAltSpace();
    // Presses and releases `keys` (X key names, e.g. {"Alt_L", "space"}) through XTest, the
    // first ones held while the last is pressed.
    void press(std::initializer_list<const char*> keys);

private:
    void _walk(unsigned long window, bool inTray, const char* name, unsigned long& found);

    XDisplay* _display;
};

} // namespace voxate::test
