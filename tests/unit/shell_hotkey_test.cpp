// The hotkey as the Shell holds it: taken at start, shown in the tray, changed from the
// settings, followed from the stored configuration, and the old one kept when a new one can't
// be had.

#include "shell.h"
#include "support/fakes.h"
#include "support/state_fixture.h"

#include <gtest/gtest.h>

namespace voxate {
namespace {

// Tests arrange the fakes first and then call start(), because the Shell claims its hotkey as it
// is built: a combination listed in takenByOthers after that would come too late to be refused at
// the start.
class ShellHotkeyTest : public test::EchoStateTest {
protected:
    void TearDown() override {
        // The Shell goes before the base fixture is torn down, since it was built on that
        // fixture's state.
        shell.reset();
        EchoStateTest::TearDown();
    }

    void start() { shell = std::make_unique<Shell>(state, Shell::Services{hotkeys, tray, window}); }
    // The dictation entry has to be the first in the menu. With no menu at all this gives an empty
    // text, so the comparison fails instead of reading from an empty list.
    QString dictateItem() const { return tray.menu.empty() ? QString() : tray.menu.front().label; }
    // False also when there is no problem, so a missing message fails the expectation as a wrong
    // one does.
    bool problemSays(const QString& words) const {
        return state.hotkeyProblem() && state.hotkeyProblem()->contains(words);
    }

    test::FakeHotkeys hotkeys;
    test::FakeTray tray;
    std::unique_ptr<Shell> shell;
};

TEST_F(ShellHotkeyTest, TakesAltSpaceAndShowsItInTheTray) {
    start();
    EXPECT_EQ(hotkeys.held(), QStringList{"Alt+Space"});
    EXPECT_EQ(state.hotkey(), "Alt+Space");
    EXPECT_EQ(state.hotkeyProblem(), std::nullopt);
    EXPECT_EQ(tray.toolTip, "Воксата — Alt+Space");
    EXPECT_EQ(dictateItem(), "Диктовать  (Alt+Space)");
}

TEST_F(ShellHotkeyTest, WhenAltSpaceIsTakenAnotherCanBeChosenAndDictatesAtOnce) {
    hotkeys.takenByOthers = {"Alt+Space"};
    start();
    EXPECT_TRUE(hotkeys.held().isEmpty());
    EXPECT_EQ(state.hotkey(), QString());
    EXPECT_TRUE(problemSays("Выберите другое сочетание"))
        << state.hotkeyProblem().value_or("").toStdString();
    EXPECT_TRUE(tray.toolTip.contains("раздел «Ввод»")) << tray.toolTip.toStdString();
    EXPECT_EQ(dictateItem(), "Диктовать");

    state.requestHotkey("Ctrl+Alt+Space");
    EXPECT_EQ(hotkeys.held(), QStringList{"Ctrl+Alt+Space"});
    EXPECT_EQ(state.hotkey(), "Ctrl+Alt+Space");
    EXPECT_EQ(state.hotkeyProblem(), std::nullopt);
    EXPECT_EQ(tray.toolTip, "Воксата — Ctrl+Alt+Space");
    EXPECT_EQ(dictateItem(), "Диктовать  (Ctrl+Alt+Space)");
    EXPECT_EQ(state.config().value("hotkey", Json()), "Ctrl+Alt+Space");
    const std::vector<std::string> lines = sent();
    // Other lines may have been sent as well, so one match is enough. The search is for compact
    // JSON, with no space after the colon.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(R"("hotkey":"Ctrl+Alt+Space")") != std::string::npos;
    })) << "stored by the engine";

    feed({{"event", "state"}, {"state", "idle"}});
    ASSERT_TRUE(hotkeys.press("Ctrl+Alt+Space"));
    EXPECT_TRUE(test::waitUntil(
        [&] { return state.panelVisible() && state.panelMode() == PanelMode::dictation; }));
}

TEST_F(ShellHotkeyTest, ACombinationThatCantBeHadLeavesTheOldOne) {
    hotkeys.takenByOthers = {"Ctrl+Shift+D"};
    start();
    // The first combination could serve but is taken, so the message names the one still in force.
    // The others are refused for what they are: Shift alone, no modifier, no combination at all.
    const struct {
        const char* asked;
        const char* says;
    } cases[] = {
        {"Ctrl+Shift+D", "Действует Alt+Space"},
        {"Shift+A", "не подойдёт"},
        {"Space", "не подойдёт"},
        {"что-то", "не подойдёт"},
    };
    // One Shell goes through all the rows, so a refusal must also leave it fit for the next
    // request.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        state.requestHotkey(QString::fromUtf8(c.asked));
        EXPECT_EQ(hotkeys.held(), QStringList{"Alt+Space"});
        EXPECT_EQ(state.hotkey(), "Alt+Space");
        EXPECT_TRUE(problemSays(QString::fromUtf8(c.says)))
            << state.hotkeyProblem().value_or("").toStdString();
        EXPECT_FALSE(state.config().contains("hotkey"));
    }
}

TEST_F(ShellHotkeyTest, FollowsTheStoredHotkey) {
    start();
    // The order matters. Null and the unreadable text each follow a different hotkey, so Alt+Space
    // there shows a return to the default and not the last one kept. The number 42 checks a value
    // that isn't text.
    const struct {
        Json stored;
        const char* held;
    } cases[] = {
        {"Meta+F9", "Meta+F9"},        {nullptr, "Alt+Space"}, {"Ctrl+Alt+K", "Ctrl+Alt+K"},
        {"не сочетание", "Alt+Space"}, {42, "Alt+Space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        feed({{"event", "config"}, {"config", {{"hotkey", c.stored}}}});
        // A list of exactly one also shows that the previous combination was released.
        EXPECT_EQ(hotkeys.held(), QStringList{c.held});
        EXPECT_EQ(state.hotkey(), c.held);
        EXPECT_EQ(tray.toolTip, QStringLiteral("Воксата — %1").arg(c.held));
    }
}

TEST_F(ShellHotkeyTest, PressingTheHotkeyWhileChoosingANewOneKeepsIt) {
    start();
    QCoro::waitFor(state.openSettings(3));
    state.setCapturingHotkey(true);
    // The combination is still held while a new one is being chosen, so its press ends the
    // choosing and doesn't switch the panel to dictation.
    ASSERT_TRUE(hotkeys.press("Alt+Space"));
    EXPECT_FALSE(state.capturingHotkey());
    EXPECT_EQ(state.panelMode(), PanelMode::settings) << "the settings stay open";
    EXPECT_EQ(hotkeys.held(), QStringList{"Alt+Space"});
}

TEST(HotkeyText, OnlyCombinationsWithCtrlAltOrMetaServe) {
    const struct {
        const char* text;
        const char* parsed; // as written back; "" when it can't serve
    } cases[] = {
        {"Alt+Space", "Alt+Space"},
        {"Ctrl+Alt+Space", "Ctrl+Alt+Space"},
        {"alt+ctrl+space", "Ctrl+Alt+Space"},
        {"Meta+D", "Meta+D"},
        {"Ctrl+Shift+F5", "Ctrl+Shift+F5"},
        {"Shift+A", ""},
        {"Space", ""},
        {"Ctrl+", ""},
        {"Ctrl+Alt", ""},
        {"Alt+Space, Alt+X", ""},
        {"", ""},
        {"шум", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QKeyCombination> parsed = parseHotkey(QString::fromUtf8(c.text));
        // What is written back has a fixed order and case, so "alt+ctrl+space" becomes
        // "Ctrl+Alt+Space". A refused text becomes a null QString, which equals the empty one in
        // the table.
        EXPECT_EQ(parsed ? hotkeyText(*parsed) : QString(), QString::fromUtf8(c.parsed));
    }
}

} // namespace
} // namespace voxate
