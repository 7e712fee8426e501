// Giving the focus back and telling own windows from others, with real windows under Wine: in
// this thread, in another thread, and in another process.

#include "delivery/windows/delivery_win.h"

#include "test_support_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace voxate::win::test {
namespace {

// A window of the test's own thread, as the application's panel would be; destroyed at the end.
class OwnWindow {
public:
    // The target window helper is shared with the tests of foreign windows; here it runs on the
    // test's own thread, which is what makes the window an own one.
    OwnWindow()
        : _frame(createTargetWindow(L"voxate own window", false)) {}
    ~OwnWindow() {
        // The window may already be gone when the test ends, so neither a null nor a stale handle
        // is passed on to DestroyWindow.
        if (_frame != nullptr && IsWindow(_frame))
            DestroyWindow(_frame);
    }
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;

    HWND frame() const { return _frame; }

private:
    HWND _frame;
};

// The own window in front, as when the user dictated into the panel.
void bringOwnToFront(Harness& harness, const OwnWindow& own) {
    // The result is ignored because the wait below decides whether the window really came to the
    // front. ASSERT_TRUE returns from the enclosing function, so this helper has to return void.
    SetForegroundWindow(own.frame());
    ASSERT_TRUE(becomesForeground(harness, own.frame()));
}

// A handle that was a window once.
HWND destroyedWindow() {
    // Without WS_VISIBLE the popup is not shown. After DestroyWindow the handle keeps its nonzero
    // value but names no window, a different input from null.
    HWND window = CreateWindowExW(0, L"STATIC", L"gone", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    DestroyWindow(window);
    return window;
}

struct NoWindow {
    const char* name;
    // A function rather than a handle, because the parameter values are set up before the tests
    // run, while the window has to be created and destroyed inside the test.
    HWND (*make)();
};

class RestoreFocusNoWindowTest : public testing::TestWithParam<NoWindow> {};

TEST_P(RestoreFocusNoWindowTest, FailsAtOnceAndLeavesTheForegroundAlone) {
    Harness harness;
    const OwnWindow own;
    bringOwnToFront(harness, own);
    HWND window = GetParam().make();
    // Checks the precondition for both cases: had the handle still named a window, a refusal below
    // would prove nothing about missing ones.
    ASSERT_EQ(IsWindow(window), FALSE);

    EXPECT_FALSE(restoreFocus(harness.runtime(), window).get());
    EXPECT_TRUE(harness.steps.empty()); // no poll
    // The own window was brought forward beforehand, so this shows that the failed call moved
    // nothing.
    EXPECT_EQ(GetForegroundWindow(), own.frame());
}

INSTANTIATE_TEST_SUITE_P(Handles, RestoreFocusNoWindowTest,
                         testing::Values(NoWindow{"null", [] { return HWND{}; }},
                                         NoWindow{"destroyed", &destroyedWindow}),
                         [](const testing::TestParamInfo<NoWindow>& info) {
                             return std::string(info.param.name);
                         });

// The own window is brought to the front after the target exists, so the target cannot pass by
// already being in the foreground.
TEST(WinRestoreFocus, WindowOfAnotherThreadComesToTheFront) {
    Harness harness;
    const ThreadTarget target;
    const OwnWindow own;
    bringOwnToFront(harness, own);

    EXPECT_TRUE(restoreFocus(harness.runtime(), target.frame()).get());
    EXPECT_EQ(GetForegroundWindow(), target.frame());
}

TEST(WinRestoreFocus, WindowOfAnotherProcessComesToTheFront) {
    Harness harness;
    // The process id keeps the title distinct when several runs share one desktop.
    const ProcessTarget target(L"voxate other process " + std::to_wstring(GetCurrentProcessId()));
    ASSERT_NE(target.frame(), nullptr);
    const OwnWindow own;
    bringOwnToFront(harness, own);

    EXPECT_TRUE(restoreFocus(harness.runtime(), target.frame()).get());
    EXPECT_EQ(GetForegroundWindow(), target.frame());
    // And keystrokes now reach it.
    EXPECT_TRUE(type(harness.runtime(), L"ввод").get());
    // The other process handles its input in its own time, so its text is polled instead of
    // compared once.
    EXPECT_TRUE(harness.runUntil([&] { return editText(target.frame()) == L"ввод"; }));
}

TEST(WinRestoreFocus, MinimizedWindowIsRestoredFirst) {
    Harness harness;
    const ThreadTarget target;
    const OwnWindow own;
    ShowWindow(target.frame(), SW_MINIMIZE);
    // The target's thread owns the window, so the minimized state is awaited before the own window
    // is put in front; otherwise the two changes could cross.
    ASSERT_TRUE(harness.runUntil([&] { return IsIconic(target.frame()) != 0; }));
    bringOwnToFront(harness, own);

    EXPECT_TRUE(restoreFocus(harness.runtime(), target.frame()).get());
    EXPECT_EQ(IsIconic(target.frame()), FALSE);
    EXPECT_EQ(GetForegroundWindow(), target.frame());
}

TEST(WinForeground, IsTheSystemsForegroundWindow) {
    Harness harness;
    const OwnWindow own;
    bringOwnToFront(harness, own);
    EXPECT_EQ(foregroundWindow(), own.frame());
}

enum class Whose { none, destroyed, ownThread, otherThread, otherProcess };

struct OwnCase {
    const char* name;
    Whose whose;
    bool own;
};

class IsOwnWindowTest : public testing::TestWithParam<OwnCase> {};

// Only the holder that the case needs is filled, and the optionals are declared outside the switch
// so that the window still exists when isOwnWindow is asked.
TEST_P(IsOwnWindowTest, TellsThisProcesssWindowsFromOthers) {
    const OwnCase& expected = GetParam();
    std::optional<OwnWindow> ownWindow;
    std::optional<ThreadTarget> threadTarget;
    std::optional<ProcessTarget> processTarget;
    HWND window = nullptr;
    switch (expected.whose) {
    case Whose::none:
        break;
    case Whose::destroyed:
        window = destroyedWindow();
        break;
    case Whose::ownThread:
        window = ownWindow.emplace().frame();
        break;
    case Whose::otherThread:
        window = threadTarget.emplace().frame();
        break;
    case Whose::otherProcess:
        window = processTarget.emplace(L"voxate whose " + std::to_wstring(GetCurrentProcessId()))
                     .frame();
        // A failed launch would give null, for which false is expected too, so the case would pass
        // without having tested another process.
        ASSERT_NE(window, nullptr);
        break;
    }
    EXPECT_EQ(isOwnWindow(window), expected.own);
}

// The process decides, not the thread: own_thread and other_thread both expect true, other_process
// expects false.
INSTANTIATE_TEST_SUITE_P(Windows, IsOwnWindowTest,
                         testing::Values(OwnCase{"null", Whose::none, false},
                                         OwnCase{"destroyed", Whose::destroyed, false},
                                         OwnCase{"own_thread", Whose::ownThread, true},
                                         OwnCase{"other_thread", Whose::otherThread, true},
                                         OwnCase{"other_process", Whose::otherProcess, false}),
                         [](const testing::TestParamInfo<OwnCase>& info) {
                             // The name becomes part of the test's name, where GoogleTest accepts
                             // only letters, digits and underscores, hence "own_thread".
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace voxate::win::test
