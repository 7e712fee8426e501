// The host's window, display, tray and hotkey services on a real X server with a window
// manager: the properties other programs see, focus, and key presses sent through the server.

#include "display/qt_display_service.h"
#include "hotkey/hotkey_service.h"
#include "support/test_support.h"
#include "tray/qt_tray_service.h"
#include "window/qt_window_service.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/resources_x11.h"

#include <X11/Xatom.h>

namespace voxate {
namespace {

using test::waitUntil;

// This is Qt's own connection, which Qt keeps using, so callers must not close it. It exists only
// when the application runs on Qt's X11 platform.
Display* xDisplay() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
}

// The names of the atoms in the window's _NET_WM_STATE.
QStringList netWmState(WId window) {
    Display* display = xDisplay();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    // Reads from offset 0 up to 64 items of 32 bits, that is 64 atoms, and leaves the property in
    // place. If the window has no such property, count stays 0 and the result is an empty list.
    XGetWindowProperty(display, static_cast<Window>(window),
                       XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                       &format, &count, &rest, &data);
    // Xlib allocates the buffer and the caller has to free it; the owner does so on leaving the
    // function.
    x11::XPtr<unsigned char> owned(data);
    QStringList names;
    for (unsigned long i = 0; i < count; ++i) {
        // Xlib hands out 32-bit items as an array of long, whatever the size of long, so the cast
        // to Atom, an unsigned long, steps correctly on 64-bit systems too.
        x11::XPtr<char> name(XGetAtomName(display, reinterpret_cast<Atom*>(data)[i]));
        names.append(QString::fromLatin1(name.get()));
    }
    return names;
}

void xdotool(const QStringList& arguments) {
    // Blocks until xdotool has exited, without running this process's event loop. Events it causes
    // for our own windows are handled only in a later wait.
    QProcess::execute(QStringLiteral("xdotool"), arguments);
}

class HostServices : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")); }
};

TEST_F(HostServices, ThePanelStaysOnTopOutOfTheTaskbarAndShowsWithoutTakingTheFocus) {
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.resize(300, 200);
    other.show();
    other.activateWindow();
    // The other window must hold the focus first, or there would be nothing for the panel to leave
    // alone.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &other; }));

    QWidget panel;
    QtWindowService window(panel);
    window.preparePanel(QStringLiteral("Воксата"));
    window.setSize(QSizeF(608, 244));
    window.setPosition(QPointF(100, 120));
    window.show(false);
    // The window manager sees to the state after the window is shown, so the first property is
    // polled for and the rest are then read from one snapshot.
    ASSERT_TRUE(
        waitUntil([&] { return netWmState(panel.winId()).contains("_NET_WM_STATE_ABOVE"); }));
    const QStringList state = netWmState(panel.winId());
    EXPECT_TRUE(state.contains("_NET_WM_STATE_SKIP_TASKBAR")) << state.join(' ').toStdString();
    EXPECT_TRUE(state.contains("_NET_WM_STATE_SKIP_PAGER"));
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("Воксата"));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window.size(), QSizeF(608, 244));
    // That something doesn't happen can't be polled for: the pause gives a late activation time to
    // show up before the check.
    QTest::qWait(200);
    EXPECT_EQ(QApplication::activeWindow(), &other) << "shown without activation";

    window.show(true);
    window.focus();
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &panel; }));
    window.hide();
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(HostServices, ADragMovesThePanelAndReportsItsEnd) {
    QWidget panel;
    QtWindowService window(panel);
    window.preparePanel(QStringLiteral("drag"));
    window.setSize(QSizeF(300, 200));
    window.setPosition(QPointF(200, 200));
    window.show(true);
    window.focus();
    ASSERT_TRUE(
        waitUntil([&] { return panel.isVisible() && QApplication::activeWindow() == &panel; }));
    QTest::qWait(200);

    int ended = 0;
    window.onMoveEnded([&] { ++ended; });
    // The drag starts from a press on the panel, as the panel's drag area does it.
    struct PressStartsDrag : QObject {
        QtWindowService& window;
        explicit PressStartsDrag(QtWindowService& w)
            : window(w) {}
        bool eventFilter(QObject*, QEvent* event) override {
            // The drag begins while the button is still down. Returning false below lets the press
            // go on to the panel as usual.
            if (event->type() == QEvent::MouseButtonPress)
                window.startDrag();
            return false;
        }
    } pressStartsDrag(window);
    panel.installEventFilter(&pressStartsDrag);

    const QPointF before = window.position();
    // The panel was placed at (200, 200) with a size of 300×200, so (250, 250) lies inside it and
    // the press reaches the filter.
    xdotool({"mousemove", "250", "250"});
    xdotool({"mousedown", "1"});
    // The event loop runs during these pauses. Without this one the press would still be unhandled
    // when the pointer moves, and the drag would not have begun.
    QTest::qWait(100);
    xdotool({"mousemove", "400", "350"});
    QTest::qWait(100);
    xdotool({"mousemove", "450", "380"});
    QTest::qWait(100);
    xdotool({"mouseup", "1"});
    // Asks for exactly one report. Where the panel ends up is left to the window manager, so below
    // it only has to differ from the start.
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }));
    EXPECT_TRUE(waitUntil([&] { return window.position() != before; }));
}

TEST_F(HostServices, DisplaysAndCursor) {
    QtDisplayService displays;
    ASSERT_FALSE(displays.displays().empty());
    const DisplayInfo primary = displays.primary();
    EXPECT_GT(primary.size.width(), 0);
    // The visible part is optional in DisplayInfo; here it must be known, and it can't be taller
    // than the whole display.
    ASSERT_TRUE(primary.visibleSize.has_value());
    EXPECT_LE(primary.visibleSize->height(), primary.size.height());
    xdotool({"mousemove", "321", "123"});
    EXPECT_TRUE(waitUntil([&] { return displays.cursor() == QPointF(321, 123); }));
}

TEST_F(HostServices, TheGlobalHotkeyFiresWhileAnotherClientHasTheFocus) {
    // A separate process with its own X connection: with the focus there, a key press reaches us
    // only through a global grab.
    QProcess other;
    other.start(QStringLiteral("xterm"), {"-title", "hotkey-target"});
    ASSERT_TRUE(other.waitForStarted());
    QTest::qWait(500);

    auto hotkeys = createHotkeyService();
    int presses = 0;
    const HotKey altSpace{QKeyCombination(Qt::AltModifier, Qt::Key_Space), QStringLiteral("id")};
    // An empty string means the combination was registered; otherwise it holds the reason.
    ASSERT_EQ(hotkeys->registerHotKey(altSpace, [&] { ++presses; }), QString());
    // Waits for the window to appear and then for its activation, so the keys that follow are sent
    // with xterm in front.
    xdotool({"search", "--sync", "--name", "hotkey-target", "windowactivate", "--sync"});
    xdotool({"key", "alt+space"});
    ASSERT_TRUE(waitUntil([&] { return presses == 1; }));
    // Caps Lock doesn't disable it.
    xdotool({"key", "Caps_Lock"});
    // X matches a grab against the exact modifiers, and Caps Lock adds one of its own. A grab for
    // Alt alone would miss this press.
    xdotool({"key", "alt+space"});
    EXPECT_TRUE(waitUntil([&] { return presses == 2; }));
    // Switches the lock off again, since its state lives in the server and would carry over into
    // the steps and tests that follow.
    xdotool({"key", "Caps_Lock"});

    // Held past the keyboard's repeat delay, it still counts once, as one press on Windows does.
    xdotool({"keydown", "alt+space"});
    // While a key is held, X by default repeats it as pairs of release and press. Counting each
    // pair would take the total past 3.
    QTest::qWait(1200);
    xdotool({"keyup", "alt+space"});
    QTest::qWait(200);
    EXPECT_EQ(presses, 3);
    xdotool({"key", "alt+space"});
    EXPECT_TRUE(waitUntil([&] { return presses == 4; })) << "the next press counts again";

    hotkeys->unregisterAll();
    xdotool({"key", "alt+space"});
    // Time for a stray call to arrive; the count has to stay at 4.
    QTest::qWait(300);
    EXPECT_EQ(presses, 4);
    other.kill();
    other.waitForFinished();
}

TEST_F(HostServices, AHotkeyHeldByAnotherProgramIsRefusedWithTheReason) {
    // Another client grabs the combination first.
    std::unique_ptr<::Display, x11::DisplayCloser> rival(XOpenDisplay(nullptr));
    ASSERT_TRUE(rival);
    const KeyCode space = XKeysymToKeycode(rival.get(), XStringToKeysym("space"));
    // Grabs go by keycode, hence the way from name to keysym to keycode. The server lets only one
    // client hold a given key and modifiers on a window.
    XGrabKey(rival.get(), space, Mod1Mask, DefaultRootWindow(rival.get()), True, GrabModeAsync,
             GrabModeAsync);
    // The grab is only queued until now. XSync sends it and waits until the server has dealt with
    // it, so the rival is surely first; otherwise our service could win.
    XSync(rival.get(), False);

    auto hotkeys = createHotkeyService();
    const QString error = hotkeys->registerHotKey(
        {QKeyCombination(Qt::AltModifier, Qt::Key_Space), QStringLiteral("id")}, [] {});
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(error, "сочетание занято другой программой");
}

TEST_F(HostServices, TrayMenuRunsTheChosenItem) {
    QtTrayService tray;
    QString chosen;
    tray.onMenuItem([&](const QString& key) { chosen = key; });
    tray.setToolTip(QStringLiteral("Воксата — Alt+Space"));
    // The empty entry in the middle becomes the separator, so three entries give three actions.
    tray.setMenu({{"voxate", "Диктовать  (Alt+Space)"}, {}, {"quit", "Выход"}});
    const QList<QAction*> actions = tray.menu().actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Диктовать  (Alt+Space)"));
    EXPECT_TRUE(actions[1]->isSeparator());
    // Triggers the action directly, with no menu on screen. The callback receives the item's key,
    // "quit", not its shown text.
    actions[2]->trigger();
    EXPECT_EQ(chosen, "quit");
    EXPECT_EQ(tray.icon().toolTip(), QStringLiteral("Воксата — Alt+Space"));
    // setIcon was not called here, so the picture has to come from the service itself.
    EXPECT_FALSE(tray.icon().icon().isNull()) << "a generic picture without a file of ours";
}

TEST_F(HostServices, TheTrayKeepsOnlyTheImagesATraySlotUses) {
    QtTrayService tray;
    tray.setIcon(QCoreApplication::applicationDirPath() + "/data/resources/assets/tray.ico");
    QList<int> sides;
    for (const QSize size : tray.icon().icon().availableSizes())
        sides.append(size.width());
    // Sorted so that the check doesn't depend on the order in which the icon lists its sizes.
    std::sort(sides.begin(), sides.end());
    // The 128 and 256 pixel images of the file are never decoded.
    EXPECT_EQ(sides, QList<int>({16, 24, 32, 48, 64}));
}

} // namespace
} // namespace voxate
