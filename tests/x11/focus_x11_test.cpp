// Giving the focus back through the window manager, and telling our windows from others.

#include "delivery/text_insert_backend.h"
#include "support/test_support.h"
#include "x11/targets_x11.h"

#include <QWidget>

#include <gtest/gtest.h>

// Xlib after every Qt header.
#include "platform/resources_x11.h"

namespace voxate {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

// Three parties take part: the service under test, an editor target, and a widget of this very
// process. Every case needs a display, and a failure in SetUp skips the test body.
class Focus : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs X";
        ASSERT_NE(target.window(), 0u);
    }

    // Shows a window of ours and waits until it is the active one.
    void activateOwnWindow() {
        own.setWindowTitle(QStringLiteral("voxate own window"));
        own.resize(200, 100);
        own.show();
        own.activateWindow();
        // Activation goes through the window manager and completes after the call returns. Going
        // on without the wait could leave the target still active, and a later return to it would
        // prove nothing. A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(waitUntil([&] { return insert->foregroundWindow() == own.winId(); }));
    }

    // restoreFocus on the target until it says yes: one call waits 300 ms, and under load the
    // window manager can take longer than that.
    bool returnFocus() {
        // Each try runs the coroutine to its end before the answer is looked at. With 300 ms per
        // failed try, at most about 66 tries fit into the 20 s.
        return waitUntil([&] { return QCoro::waitFor(insert->restoreFocus(target.window())); },
                         20s);
    }

    std::unique_ptr<TextInsert> insert = createTextInsert();
    test::EditorTarget target;
    QWidget own;
};

TEST_F(Focus, ReturnsFromOurWindowToTheTarget) {
    activateOwnWindow();
    EXPECT_TRUE(returnFocus());
    EXPECT_EQ(insert->foregroundWindow(), target.window());
    // Asked a second time through the test's own helper, so the service isn't confirmed only by
    // itself.
    EXPECT_EQ(test::activeWindow(), target.window());
    // Keys now go to the target.
    EXPECT_TRUE(QCoro::waitFor(insert->type(QStringLiteral("focused"))));
    EXPECT_TRUE(target.waitForText(QStringLiteral("focused")));
}

TEST_F(Focus, ReturnsToAMinimizedTarget) {
    // Minimized before our window takes the focus, so the return has to bring the target back as
    // well as activate it.
    test::iconify(target.window());
    activateOwnWindow();
    EXPECT_TRUE(returnFocus());
    EXPECT_EQ(insert->foregroundWindow(), target.window());
}

TEST_F(Focus, TwentyReturnsInARow) {
    for (int run = 0; run < 20; ++run) {
        // Takes the focus away again in each round, so that every return is a real change of the
        // active window.
        activateOwnWindow();
        ASSERT_TRUE(returnFocus()) << "run " << run;
    }
}

TEST_F(Focus, NoWindowIsFalse) { EXPECT_FALSE(QCoro::waitFor(insert->restoreFocus(0))); }

TEST_F(Focus, AClosedTargetIsFalse) {
    // Kept before the close, because the test goes on to use the handle of a window that is gone.
    const WindowHandle window = target.window();
    target.close();
    // The window vanishes some time after the close; asked too early, restoreFocus could still
    // find it.
    ASSERT_TRUE(waitUntil([&] { return !test::windowExists(window); }));
    activateOwnWindow();
    // Called directly: returnFocus repeats until the answer is yes and would spend its whole 20 s
    // on an expected no.
    EXPECT_FALSE(QCoro::waitFor(insert->restoreFocus(window)));
    EXPECT_EQ(insert->foregroundWindow(), own.winId()) << "no other window was touched";
}

TEST_F(Focus, ForegroundWindowIsTheActiveOne) {
    ASSERT_TRUE(returnFocus());
    EXPECT_EQ(insert->foregroundWindow(), test::activeWindow());
    activateOwnWindow();
    EXPECT_EQ(insert->foregroundWindow(), own.winId());
}

TEST_F(Focus, TellsOurWindowsFromOthers) {
    activateOwnWindow();
    EXPECT_TRUE(insert->isOwnWindow(own.winId()));
    EXPECT_TRUE(insert->isOwnWindow(insert->foregroundWindow()));
    const WindowHandle frame = test::frameOf(own.winId());
    ASSERT_NE(frame, own.winId()) << "the window manager put a frame around it";
    // The frame is made by the window manager's client, not by this process, so it counts as ours
    // only because of the window inside it.
    EXPECT_TRUE(insert->isOwnWindow(frame));
    // The counterpart: a frame from the same window manager, but around a window that isn't ours.
    EXPECT_FALSE(insert->isOwnWindow(test::frameOf(target.window())));
    EXPECT_FALSE(insert->isOwnWindow(target.window()));
    EXPECT_FALSE(insert->isOwnWindow(0));
    test::TerminalTarget terminal;
    EXPECT_FALSE(insert->isOwnWindow(terminal.window()));
}

// A request that fails: a window that does not exist.
void failOnce(Display* display) { XMapWindow(display, 0x7ffffff0); }

TEST(X11ErrorTrap, NestedTrapsEachKeepTheirOwnFindings) {
    const std::unique_ptr<Display, x11::DisplayCloser> display(XOpenDisplay(nullptr));
    ASSERT_NE(display, nullptr);
    // Declared after the display, so the trap is gone before the connection closes.
    x11::ErrorTrap outer(display.get());
    {
        x11::ErrorTrap inner(display.get());
        failOnce(display.get());
        // XMapWindow is only queued and its error comes back later. The test doesn't sync by
        // itself, so failed() must have collected the error by the time it answers.
        EXPECT_TRUE(inner.failed());
    }
    EXPECT_FALSE(outer.failed()) << "the inner trap's error belongs to the inner trap";
    failOnce(display.get());
    EXPECT_TRUE(outer.failed()) << "once the inner trap is gone, the outer one catches again";
    {
        x11::ErrorTrap inner(display.get());
        EXPECT_FALSE(inner.failed()) << "an earlier error does not carry into a new trap";
    }
}

} // namespace
} // namespace voxate
