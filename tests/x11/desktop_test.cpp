// The installed program on a desktop with a tray: the tray icon and its menu, the orderly exit
// (also past an engine that won't leave), and the program without an engine or without its
// hotkey. Each case runs its own copy of the program, laid out as installed, with or without an
// engine folder beside it.

#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <memory>
#include <optional>

namespace voxate {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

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

// `voxate` and its `data` folder copied to `<base>/bin`: the engine folder, if any, is what
// `<base>/engine` holds.
class Installed {
public:
    explicit Installed(const QString& base)
        : _bin(base + QStringLiteral("/bin")) {
        EXPECT_TRUE(QDir().mkpath(_bin));
        EXPECT_TRUE(QFile::copy(QStringLiteral(VOXATE_BIN_DIR "/voxate"), _bin + "/voxate"));
        EXPECT_TRUE(copyTree(QStringLiteral(VOXATE_BIN_DIR "/data"), _bin + "/data"));
    }
    ~Installed() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    void start() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), _home.path()); // an instance of its own
        environment.insert(QStringLiteral("VOXATE_ENGINE_HOME"), _home.filePath("engine-data"));
        environment.insert(QStringLiteral("VOXATE_ENGINE_SPEED"), QStringLiteral("0.1"));
        _process.setProcessEnvironment(environment);
        _process.setWorkingDirectory(_bin);
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start(_bin + "/voxate", {});
        ASSERT_TRUE(_process.waitForStarted());
    }

    QProcess& process() { return _process; }
    QString standardOutput() {
        _output += QString::fromUtf8(_process.readAllStandardOutput());
        return _output;
    }

private:
    QString _bin;
    QTemporaryDir _home;
    QProcess _process;
    QString _output;
};

// The X server as the tray host shows it.
class Desktop {
public:
    Desktop()
        : _display(XOpenDisplay(nullptr)) {}
    ~Desktop() {
        if (_display)
            XCloseDisplay(_display);
    }
    bool open() const { return _display != nullptr; }

    // The window of a tray icon of the program whose class name is `name`, embedded in the tray
    // host's panel; 0 when there is none.
    Window trayIcon(const char* name = "voxate") {
        XSync(_display, False);
        Window found = 0;
        _walk(DefaultRootWindow(_display), false, name, found);
        return found;
    }

    bool viewable(Window window) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(_display, window, &attributes) &&
               attributes.map_state == IsViewable;
    }

    // Holds Alt+Space on the root window, as another program that took the hotkey would.
    bool grabAltSpace() {
        const KeyCode space = XKeysymToKeycode(_display, XK_space);
        XGrabKey(_display, space, Mod1Mask, DefaultRootWindow(_display), True, GrabModeAsync,
                 GrabModeAsync);
        XSync(_display, False);
        return space != 0;
    }

private:
    static bool _isClass(Display* display, Window window, const char* className, bool byName) {
        XClassHint hint{};
        if (!XGetClassHint(display, window, &hint))
            return false;
        const bool match = qstricmp(byName ? hint.res_name : hint.res_class, className) == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        return match;
    }

    void _walk(Window window, bool inTray, const char* name, Window& found) {
        if (found)
            return;
        if (inTray && _isClass(_display, window, name, true)) {
            found = window;
            return;
        }
        inTray = inTray || _isClass(_display, window, "trayer", false);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(_display, window, &root, &parent, &children, &count))
            return;
        for (unsigned i = 0; i < count; ++i)
            _walk(children[i], inTray, name, found);
        if (children)
            XFree(children);
    }

    Display* _display;
};

void xdotool(const QStringList& arguments) {
    QProcess::execute(QStringLiteral("xdotool"), arguments);
}

void clickIcon(Window icon, int button) {
    xdotool({"mousemove", "--window", QString::number(icon), "8", "8", "click",
             QString::number(button)});
}

// Opens the tray menu and picks the item `fromBottom` places above its end (0 is "Выход").
void pickFromTrayMenu(Window icon, int fromBottom) {
    clickIcon(icon, 3);
    QTest::qWait(500);
    QStringList keys{"key", "--delay", "80", "Up"};
    for (int i = 0; i < fromBottom; ++i)
        keys << "Up";
    xdotool(keys << "Return");
}

QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

std::optional<qint64> engineOf(qint64 parent) {
    std::optional<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray fields = stat.readAll();
        const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[1].toLongLong() == parent &&
            cmdline.readAll().contains("engine.py"))
            found = entry.toLongLong();
    }
    return found;
}

bool alive(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
        ASSERT_TRUE(desktop.open());
    }

    // Waits for the program's icon in the tray: start-up has completed.
    Window waitForTrayIcon() {
        Window icon = 0;
        waitUntil([&] { return (icon = desktop.trayIcon()) != 0 && desktop.viewable(icon); });
        return icon;
    }

    Desktop desktop;
};

TEST_F(DesktopTest, TrayIconStartsADictationAndItsMenuOpensSettingsAndQuits) {
    test::EngineFolder engine;
    Installed voxate(engine.base());
    voxate.start();
    const QString uiLog = engine.root() + QStringLiteral("/ui.log");
    const Window icon = waitForTrayIcon();
    ASSERT_NE(icon, 0u) << "no icon in the tray";
    ASSERT_TRUE(waitUntil([&] { return engineOf(voxate.process().processId()).has_value(); }));

    clickIcon(icon, 1);
    EXPECT_TRUE(waitUntil([&] { return readFile(uiLog).contains("панель показана: dictation"); }));
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return readFile(uiLog).contains("панель скрыта"); }));

    pickFromTrayMenu(icon, 1); // "Настройки"
    EXPECT_TRUE(waitUntil([&] { return readFile(uiLog).contains("панель показана: settings"); }));

    const qint64 engineProcess = *engineOf(voxate.process().processId());
    pickFromTrayMenu(icon, 0); // "Выход"
    ASSERT_TRUE(voxate.process().waitForFinished(10000));
    EXPECT_EQ(voxate.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(voxate.process().exitCode(), 0);
    EXPECT_FALSE(alive(engineProcess));
    EXPECT_TRUE(waitUntil([&] { return desktop.trayIcon() == 0; }, 3s)) << "icon left behind";
}

TEST_F(DesktopTest, QuitEndsAnEngineThatIgnoresItAfterItsGracePeriod) {
    test::EngineFolder engine("scripted_engine.py");
    engine.write(QStringLiteral("script.json"),
                 R"([{"out": "{\"event\":\"hello\",\"version\":\"test\"}\n"},
                     {"echo": true, "ignore_quit": true}])");
    Installed voxate(engine.base());
    voxate.start();
    const Window icon = waitForTrayIcon();
    ASSERT_NE(icon, 0u);
    std::optional<qint64> engineProcess;
    ASSERT_TRUE(waitUntil(
        [&] { return (engineProcess = engineOf(voxate.process().processId())) != std::nullopt; }));

    pickFromTrayMenu(icon, 0); // "Выход"
    // The engine is given its time to leave by itself before it is killed.
    EXPECT_FALSE(voxate.process().waitForFinished(2000));
    EXPECT_TRUE(alive(*engineProcess));
    ASSERT_TRUE(voxate.process().waitForFinished(10000));
    EXPECT_EQ(voxate.process().exitCode(), 0);
    EXPECT_FALSE(alive(*engineProcess)) << "the engine outlived the program";
}

TEST_F(DesktopTest, WithoutAnEngineTheTrayWorksAndTheHotkeyShowsTheError) {
    QTemporaryDir base;
    Installed voxate(base.path());
    voxate.start();
    ASSERT_NE(waitForTrayIcon(), 0u) << "start-up did not complete";
    EXPECT_EQ(voxate.process().state(), QProcess::Running);

    xdotool({"key", "alt+space"});
    EXPECT_TRUE(waitUntil([&] {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {"search", "--onlyvisible", "--pid",
                      QString::number(voxate.process().processId()), "--name", "Воксата"});
        search.waitForFinished();
        return !search.readAllStandardOutput().trimmed().isEmpty();
    })) << "the panel with the error did not show";

    // The interface log lives in the engine folder: with none there is no log.
    QDirIterator files(base.path(), {QStringLiteral("ui.log")}, QDir::Files,
                       QDirIterator::Subdirectories);
    EXPECT_FALSE(files.hasNext()) << files.next().toStdString();
}

TEST_F(DesktopTest, AHotkeyHeldByAnotherProgramIsReportedAndTheTrayStaysUsable) {
    Desktop other;
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.grabAltSpace());
    test::EngineFolder engine;
    Installed voxate(engine.base());
    voxate.start();
    const Window icon = waitForTrayIcon();
    ASSERT_NE(icon, 0u);
    EXPECT_TRUE(waitUntil([&] {
        return voxate.standardOutput().contains(QStringLiteral("не удалось занять Alt+Space: "));
    })) << voxate.standardOutput().toStdString();

    clickIcon(icon, 1);
    EXPECT_TRUE(waitUntil([&] {
        return readFile(engine.root() + "/ui.log").contains("панель показана: dictation");
    }));
}

} // namespace
} // namespace voxate
