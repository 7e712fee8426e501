// The settings page frame and its sound, input, look and about sections on the offscreen
// platform, against a state whose engine is a real process that echoes every command, so that
// each click's config patch can be checked as it went out, null included. The page is also
// checked inside the Shell, which decides when a page is kept and when a fresh one starts. With
// VOXATE_PICTURES_DIR set to a folder, the picture cases draw the page and its sections there.

#include "app_state.h"
#include "shell.h"
#include "support/fakes.h"
#include "support/state_fixture.h"
#include "support/test_support.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/schemes.h"
#include "ui/focus_ring.h"
#include "ui/settings/about_section.h"
#include "ui/settings/input_section.h"
#include "ui/settings/look_section.h"
#include "ui/settings/sections.h"
#include "ui/settings/settings_common.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_rail.h"
#include "ui/settings/sound_section.h"
#include "ui/text_block.h"
#include "ui/widgets.h"
#include "ui_log.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroTask>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxate {
namespace {

using namespace std::chrono_literals;

// Leaves the look holders as it found them: the page changes them through the state.
void click(QWidget* widget) {
    // A fatal assertion in a helper leaves only the helper, so after a null widget the calling
    // test goes on with its next line. The null check turns a child that was not found into a
    // failure message instead of a crash. The press and release go to this widget directly,
    // whatever lies over it; clickThroughWindow is the one that respects what is on top.
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {},
                      QPoint(widget->width() / 2, widget->height() / 2));
}

// A click where the user would make it: through the window, to whatever lies on top there.
void clickThroughWindow(QWidget* target) {
    ASSERT_NE(target, nullptr);
    QWidget* top = target->window();
    // The native window handle exists only once the window has been created, so the target's
    // window must have been shown before this call.
    ASSERT_NE(top->windowHandle(), nullptr);
    // Sending the click to the QWindow leaves it to Qt to find the widget at that point, so a
    // barrier over the target gets the click in its place. The target's centre is first mapped
    // into the window's coordinates, because the event is positioned in those.
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {},
                      target->mapTo(top, target->rect().center()));
}

// Fixture for the cases without a Shell. The base supplies the state, the fake window and the
// engine process; this class adds the decoded command list and ways to build a page or a single
// section. The inherited constructors let a derived fixture hand over another script for the
// engine process.
class SettingsTest : public test::EchoStateTest {
protected:
    using EchoStateTest::EchoStateTest;

    // Arrives the way the engine's own configuration would. It replaces the state's copy as a
    // whole, so a key left out of `config` goes back to its default even if an earlier click had
    // set it.
    void feedConfig(const Json& config) { feed({{"event", "config"}, {"config", config}}); }

    // Every command the state has sent to the engine since the last call, decoded.
    std::vector<Json> sent() {
        // Reading drains the list, which is why tests call sent() and drop the result just before
        // the action they check. The base method has the same name and returns raw lines, so the
        // call below is qualified; without that it would call itself.
        std::vector<Json> commands;
        for (const std::string& line : EchoStateTest::sent())
            commands.push_back(Json::parse(line));
        return commands;
    }

    // A page as the Shell makes it, shown at the window's size.
    std::unique_ptr<SettingsPage> page(int section) {
        // The section number is passed on unchecked, since one test depends on numbers outside the
        // rail. The caller owns the page, so it and its children go when the returned pointer
        // does.
        auto made = std::make_unique<SettingsPage>(state, window, section);
        made->resize(SettingsPage::kWidth, SettingsPage::kHeight);
        made->show();
        return made;
    }

    // A section on its own, at the width the page gives it.
    template <class Section> std::unique_ptr<Section> section() {
        // A bare section takes only the state and has no rail, title bar or window service around
        // it. It is shown because the tests ask isVisible(), which is false for every child of a
        // widget that is not shown.
        auto made = std::make_unique<Section>(state);
        made->resize(680, 600);
        made->show();
        return made;
    }
};

// --- the frame ---------------------------------------------------------------------------------

TEST_F(SettingsTest, TheRailChoosesTheSectionAndSendsNothing) {
    const auto shown = page(0);
    // Drops whatever was sent up to the point where the page was ready, so the check at the end
    // speaks of the rail clicks alone.
    sent();
    const std::vector<QString> contents = {"modelsSection", "historySection", "soundSection",
                                           "inputSection",  "lookSection",    "replacementsSection",
                                           "aboutSection"};
    // Forth and back again, so that every section is left at least once.
    for (const int index : {2, 3, 4, 6, 5, 1, 0, 4}) {
        click(shown->findChild<QWidget*>(QStringLiteral("railItem%1").arg(index)));
        EXPECT_EQ(shown->section(), index);
        ASSERT_NE(shown->content(), nullptr);
        EXPECT_EQ(shown->content()->objectName(), contents[index]) << index;
        // Looking at all seven items after each click also proves that the item chosen before was
        // released. After the step from 0 to 2, item 0 must be off and item 2 on.
        for (int other = 0; other < 7; ++other) {
            auto* item = shown->findChild<RailItem*>(QStringLiteral("railItem%1").arg(other));
            EXPECT_EQ(item->chosen(), other == index) << index << " " << other;
        }
        // Only the one section lives.
        EXPECT_EQ(shown->findChildren<QWidget*>(contents[index]).size(), 1);
    }
    // Holds for entering the sound section too: showing it does not ask the engine for its
    // devices, that takes the refresh button.
    EXPECT_TRUE(sent().empty());
}

TEST_F(SettingsTest, TheRailHasTheSevenSectionsInOrder) {
    // The position in this list is the section number that openSettings() and the page's
    // constructor take. Moving an entry changes what each number opens, for example 3 for the
    // input section in the tests below.
    const std::vector<std::pair<QString, Icon>> expected = {
        {"Модели", 0xE2D0}, {"Журнал", 0xE1F5}, {"Звук", 0xE118},       {"Ввод", 0xE284},
        {"Вид", 0xE1DD},    {"Замены", 0xE3DB}, {"О программе", 0xE0F9}};
    const auto shown = page(0);
    for (int index = 0; index < 7; ++index) {
        auto* item = shown->findChild<RailItem*>(QStringLiteral("railItem%1").arg(index));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(), expected[index].first);
        EXPECT_EQ(item->icon(), expected[index].second);
    }
}

TEST_F(SettingsTest, AnUnknownSectionShowsTheAboutSection) {
    struct Case {
        int section;
        QString content;
        int chosenItem; // -1: none
    };
    // The valid numbers are 0 to 6. Anything outside falls back to the content of section 6, but
    // the rail then marks nothing: 6 and 7 show the same section, and only 6 has a chosen item.
    const std::vector<Case> cases = {
        {0, "modelsSection", 0}, {5, "replacementsSection", 5}, {6, "aboutSection", 6},
        {7, "aboutSection", -1}, {42, "aboutSection", -1},      {-1, "aboutSection", -1},
    };
    for (const Case& c : cases) {
        const auto shown = page(c.section);
        EXPECT_EQ(shown->content()->objectName(), c.content) << c.section;
        for (int index = 0; index < 7; ++index)
            EXPECT_EQ(
                shown->findChild<RailItem*>(QStringLiteral("railItem%1").arg(index))->chosen(),
                index == c.chosenItem)
                << c.section;
    }
}

TEST_F(SettingsTest, TheCloseButtonHidesTheWindow) {
    // No Shell is present here, so the state is put into its settings mode first and the page is
    // then built by hand for the same section. Without this call the panel would not be visible
    // and there would be nothing to hide.
    QCoro::waitFor(state.openSettings(3));
    const auto shown = page(3);
    // Opening the settings may have called the window as well; clearing here leaves only what the
    // close button causes.
    journal.clear();
    click(shown->findChild<QWidget*>(QStringLiteral("closeSettings")));
    // The button starts work that finishes through the event loop, so the result has to be waited
    // for before the journal is read.
    ASSERT_TRUE(test::waitUntil([&] { return !state.panelVisible(); }));
    EXPECT_EQ(journal.matching("window.hide").size(), 1);
    // Hiding keeps the mode at settings. The Shell cases further down rely on this: reopening from
    // this mode continues where the page was left, while another panel in between starts afresh.
    EXPECT_EQ(state.panelMode(), PanelMode::settings);
}

TEST_F(SettingsTest, DraggingTheTitleBarMovesTheWindow) {
    const auto shown = page(0);
    QWidget* bar = shown->findChild<QWidget*>(QStringLiteral("titleBar"));
    ASSERT_NE(bar, nullptr);
    journal.clear();
    // The press must come before the move and the release after it, since a drag is a move with
    // the button held. The move covers 40 by 12 pixels, and the page is expected to hand it to the
    // window service exactly once instead of moving anything itself.
    const QPoint from(200, bar->height() / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    QTest::mouseMove(bar, from + QPoint(40, 12));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, from + QPoint(40, 12));
    EXPECT_EQ(journal.matching("window.startDrag").size(), 1);
}

TEST_F(SettingsTest, TheEngineBadgeByStateAndDevice) {
    struct Case {
        EngineState state;
        QString device;
        EngineBadge::Tone tone;
        QString text;
    };
    // The error state wins over a known device, so "cuda" with an error still reads as failing. In
    // the other states listed the text depends on the device alone: a name is shown in capitals,
    // "cpu" as "CPU", and an empty one gives the general text.
    const std::vector<Case> cases = {
        {EngineState::error, "cuda", EngineBadge::Tone::failing, "движок не отвечает"},
        {EngineState::error, "", EngineBadge::Tone::failing, "движок не отвечает"},
        {EngineState::idle, "cuda", EngineBadge::Tone::working, "CUDA"},
        {EngineState::loading, "cpu", EngineBadge::Tone::working, "CPU"},
        {EngineState::starting, "", EngineBadge::Tone::working, "движок работает"},
        {EngineState::recording, "", EngineBadge::Tone::working, "движок работает"},
    };
    for (const Case& c : cases) {
        const EngineBadge::Look look = EngineBadge::lookFor(c.state, c.device);
        EXPECT_EQ(look.text, c.text) << c.text.toStdString();
        EXPECT_EQ(look.tone, c.tone) << c.text.toStdString();
    }
    EXPECT_EQ(EngineBadge::dotColor(EngineBadge::Tone::failing), AppColors::errorInk());
    EXPECT_EQ(EngineBadge::dotColor(EngineBadge::Tone::working), AppColors::sageInk());
}

TEST_F(SettingsTest, TheBadgeFollowsTheEngine) {
    const auto shown = page(2);
    auto* badge = shown->findChild<EngineBadge*>(QStringLiteral("engineBadge"));
    ASSERT_NE(badge, nullptr);
    // No device has been reported yet, which gives the same text as the empty device in the table
    // above.
    EXPECT_EQ(badge->text(), "движок работает");
    feed({{"event", "state"}, {"state", "idle"}, {"device", "cuda"}});
    EXPECT_EQ(badge->text(), "CUDA");
    // The device is still the "cuda" reported a moment ago, yet the badge must drop it once the
    // process has ended.
    feed({{"event", "engine_exit"}, {"code", 1}});
    EXPECT_EQ(badge->text(), "движок не отвечает");
    EXPECT_EQ(badge->look().tone, EngineBadge::Tone::failing);
}

TEST_F(SettingsTest, TheUpdatesDotShowsInEverySectionWhileAnyUpdateIsKnown) {
    // Tried with the models section itself open, with one from the middle and with the last. All
    // three rounds share one state, so each has to end without known updates for the next page to
    // begin without a dot.
    for (const int section : {0, 3, 6}) {
        const auto shown = page(section);
        auto* models = shown->findChild<RailItem*>(QStringLiteral("railItem0"));
        feed({{"event", "updates"}, {"models", Json::array()}, {"updates", {"big"}}});
        EXPECT_TRUE(models->dot()) << section;
        for (int other = 1; other < 7; ++other)
            EXPECT_FALSE(
                shown->findChild<RailItem*>(QStringLiteral("railItem%1").arg(other))->dot());
        // A finished download takes that one model out of the known updates. As "big" was the only
        // one, the set is empty and the dot goes.
        feed({{"event", "downloaded"}, {"model", "big"}});
        EXPECT_FALSE(models->dot()) << section;
        feed({{"event", "updates"}, {"updates", {"a", "b"}}});
        EXPECT_TRUE(models->dot()) << section;
        // An updates event without its list counts as an empty list and clears both "a" and "b";
        // it does not leave the old set standing.
        feed({{"event", "updates"}});
        EXPECT_FALSE(models->dot()) << section;
    }
    // A page made while updates are known shows the dot from the start.
    feed({{"event", "updates"}, {"updates", {"big"}}});
    // The temporary page lives until the end of this whole expression, so the child found in it is
    // still there when dot() is asked. Keeping the child in a variable for a later line would
    // leave it dangling.
    EXPECT_TRUE(page(4)->findChild<RailItem*>(QStringLiteral("railItem0"))->dot());
}

// --- the page in the Shell ---------------------------------------------------------------------

class SettingsShellTest : public SettingsTest {
protected:
    // The state must exist before the Shell is built on it, hence the base set-up first.
    void SetUp() override {
        SettingsTest::SetUp();
        shell = std::make_unique<Shell>(state, Shell::Services{hotkeys, tray, window});
        shell->resize(SettingsPage::kWidth, SettingsPage::kHeight);
        shell->show();
    }
    void TearDown() override {
        // The reverse of the set-up: the Shell refers to the state and the fakes, so it has to go
        // before the base fixture takes its part down.
        shell.reset();
        SettingsTest::TearDown();
    }

    void open(int section) { QCoro::waitFor(state.openSettings(section)); }
    // Null both when the Shell has no screen at all and when its screen is something other than
    // the settings page.
    SettingsPage* shownPage() const { return qobject_cast<SettingsPage*>(shell->screen()); }

    // The fakes are declared before the Shell because members are destroyed in reverse order, so
    // they outlive the Shell that uses them.
    test::FakeHotkeys hotkeys;
    test::FakeTray tray;
    std::unique_ptr<Shell> shell;
};

TEST_F(SettingsShellTest, HiddenSettingsHoldNoPageAndReopenWhereTheyWereLeft) {
    // What happens between opening at `first` and opening again at `second`, and the section
    // shown then.
    struct Case {
        const char* name;
        int first;
        std::function<void(AppState&)> between;
        int second;
        int shownSection;
    };
    const auto nothing = [](AppState&) {};
    // In each case the user moves to section 2 before closing. Opening again with the number used
    // the first time, 0, returns to 2; opening with another number, 1, goes to that section; and
    // after a visit to the dictation panel, 0 means 0 again.
    const std::vector<Case> cases = {
        {"reopened at the same section shows the section moved to", 0, nothing, 0, 2},
        {"the history item opens the history", 0, nothing, 1, 1},
        {"another panel in between starts afresh", 0,
         [](AppState& state) {
             // Alt+Space from hidden settings shows the dictation panel.
             QCoro::waitFor(state.onHotkey());
             // A fatal failure here leaves only the lambda, and the case then goes on to
             // open(c.second).
             ASSERT_EQ(state.panelMode(), PanelMode::dictation);
             QCoro::waitFor(state.cancel());
         },
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.first);
        // The page is deleted when the window closes. A QPointer turns null at that moment, which
        // a plain pointer could not report.
        QPointer<SettingsPage> first = shownPage();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->section(), c.first);
        click(first->findChild<QWidget*>(QStringLiteral("railItem2")));
        ASSERT_EQ(first->section(), 2);
        QCoro::waitFor(state.closeSettings());
        EXPECT_TRUE(first.isNull()) << "the hidden window keeps no page";
        EXPECT_EQ(shell->screen(), nullptr);
        c.between(state);
        open(c.second);
        SettingsPage* second = shownPage();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->section(), c.shownSection);
        // The section number and the rail are checked separately, because a fresh page has to mark
        // the item of the section it was restored to and not the one it was asked for.
        EXPECT_TRUE(second->findChild<RailItem*>(QStringLiteral("railItem%1").arg(c.shownSection))
                        ->chosen());
        QCoro::waitFor(state.closeSettings());
        // The next case starts from another mode.
        QCoro::waitFor(state.onHotkey());
        // The dictation panel opened and cancelled here makes the state forget the settings.
        // Without it the first case would leave 0 as the section asked for and 2 as the section
        // shown, so the second case's open(0) would bring up section 2 and fail its first check.
        QCoro::waitFor(state.cancel());
    }
}

TEST_F(SettingsShellTest, EnterInTheSettingsLeavesTheLastTextAlone) {
    // A dictation reviewed and not inserted, then the settings.
    feedConfig({{"auto_insert", false}});
    // With automatic insertion off the recognised text stays in lastText(). That gives Enter
    // something it could wrongly paste; with an empty last text the check below would prove
    // nothing.
    feed({{"event", "result"}, {"text", "Последний текст"}});
    ASSERT_EQ(state.lastText(), "Последний текст");
    open(3);
    // Keyboard focus and shortcuts need an active window, and activation is only a request, so the
    // test waits until it has taken effect.
    shell->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    journal.clear();

    // On whatever has the focus: Enter there is for the page, never a paste into another window.
    QTest::keyClick(shell.get(), Qt::Key_Return);
    // Qt tells the main Return key from the Enter on the number pad, so both are pressed.
    QTest::keyClick(shell.get(), Qt::Key_Enter);
    // Something that must not happen cannot be waited for. These 20 ms give a paste or a hide
    // started through the event loop the time to reach the journal.
    QTest::qWait(20);
    EXPECT_EQ(state.panelMode(), PanelMode::settings);
    EXPECT_TRUE(journal.matching("text.").isEmpty()) << journal.calls.join("; ").toStdString();
    EXPECT_TRUE(journal.matching("window.hide").isEmpty());
}

TEST_F(SettingsShellTest, AConfirmationKeepsTheKeysAndEscAnswersNoWhereverTheFocusIs) {
    struct Case {
        const char* what;
        int tabs; // from the dialog itself: 1 on "Отмена", 2 on the confirming button
        Qt::Key key;
        ConfirmAnswer answer;
    };
    // Inside the dialog Tab goes round three stops: the dialog itself, "Отмена" and the confirming
    // button. Enter and Space press the button that has the focus, while Esc gives `no` from each
    // stop, the confirming button included.
    const std::vector<Case> cases = {
        {"Esc on the dialog", 0, Qt::Key_Escape, ConfirmAnswer::no},
        {"Esc on Отмена", 1, Qt::Key_Escape, ConfirmAnswer::no},
        {"Esc on the confirming button", 2, Qt::Key_Escape, ConfirmAnswer::no},
        {"Enter on Отмена", 1, Qt::Key_Return, ConfirmAnswer::no},
        {"Enter on the confirming button", 2, Qt::Key_Return, ConfirmAnswer::yes},
        {"Space on the confirming button", 2, Qt::Key_Space, ConfirmAnswer::yes},
        {"Esc after Tab went all the way round", 4, Qt::Key_Escape, ConfirmAnswer::no},
    };
    open(1);
    shell->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        journal.clear();
        // Empty means that no answer has come yet, which is different from ConfirmAnswer::none, an
        // answer in itself.
        std::optional<ConfirmAnswer> answer;
        // The coroutine gets what it needs as parameters, which are copied into its frame, and
        // captures nothing. Captures would live in the lambda object and be lost to the coroutine
        // once that object goes. The pointer must stay valid until the answer is written, and for
        // that the loop waits further down.
        const auto ask = [](QWidget* over, std::optional<ConfirmAnswer>* answer) -> QCoro::Task<> {
            *answer = co_await confirm(over, QStringLiteral("Очистить журнал?"),
                                       QStringLiteral("Все 3 записи будут удалены."),
                                       QStringLiteral("Очистить"));
        };
        // A QCoro task starts at once and runs to its first suspension, so the dialog is already
        // up when this call returns. The task object may be dropped: the coroutine still continues
        // when the dialog is answered.
        ask(shownPage()->content(), &answer);
        QWidget* barrier = shell->findChild<QWidget*>(QStringLiteral("confirmBarrier"));
        ASSERT_NE(barrier, nullptr);
        // The barrier takes the focus by itself on opening, so keys reach the dialog even before
        // the first Tab.
        ASSERT_EQ(QApplication::focusWidget(), barrier);
        for (int tab = 0; tab < c.tabs; ++tab) {
            // The target is looked up anew for every key because the focus moves with each Tab.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            EXPECT_TRUE(focus == barrier || barrier->isAncestorOf(focus))
                << "Tab left the dialog for " << focus->objectName().toStdString();
        }
        const char* focused[] = {"confirmBarrier", "confirmCancel", "confirmYes"};
        // The remainder finds the stop on the ring of three: 4 tabs give 4 % 3 = 1, which is
        // "Отмена" on the second time round.
        ASSERT_EQ(QApplication::focusWidget()->objectName(), focused[c.tabs % 3]);
        // The ring is expected on the two buttons once they were reached by keyboard; the barrier,
        // stop 0, is left out of this check.
        if (c.tabs % 3 != 0) {
            EXPECT_TRUE(FocusRing::of(QApplication::focusWidget())->showing());
        }
        QTest::keyClick(QApplication::focusWidget(), c.key);
        ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.answer);
        // The settings stay open under the dialog, whatever the key.
        EXPECT_EQ(state.panelMode(), PanelMode::settings);
        EXPECT_TRUE(journal.matching("window.hide").isEmpty());
        // The barrier can outlive the answer for a moment. Its name is the same in every case, so
        // the next round must not start while findChild() could still return the old one.
        ASSERT_TRUE(test::waitUntil(
            [&] { return !shell->findChild<QWidget*>(QStringLiteral("confirmBarrier")); }));
    }
    // With the dialog gone, Esc is the window's again.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : shell.get(),
                    Qt::Key_Escape);
    // The journal was last cleared at the start of the final case and shown to hold no hide after
    // its key, so a hide found now comes from this last Esc.
    EXPECT_FALSE(journal.matching("window.hide").isEmpty());
}

TEST_F(SettingsShellTest, ClosingTheWindowUnderAnOpenConfirmationDoesNothingItAsked) {
    feed({{"event", "history"},
          {"entries", Json::array({{{"text", "a"}, {"at", 5}}})},
          {"total", 1}});
    open(1);
    // Guarded, since the page is expected to be deleted while this test still holds a pointer to
    // it.
    QPointer<SettingsPage> page = shownPage();
    ASSERT_NE(page, nullptr);
    click(page->findChild<QWidget*>(QStringLiteral("historyClear")));
    ASSERT_NE(shell->findChild<QWidget*>(QStringLiteral("confirmBarrier")), nullptr);
    // Opening the section and asking the question are done with here; the list read later holds
    // only what closing the window sends.
    sent();

    // The window goes (its close button, or the hotkey) with the question unanswered: the page
    // and its dialog go with it, and the history stays.
    QCoro::waitFor(state.closeSettings());
    // Gives deferred deletions and the coroutine waiting on the dialog a chance to run. If an
    // unanswered question counted as yes, the clear command would go out during this time.
    QTest::qWait(20);
    EXPECT_TRUE(page.isNull());
    EXPECT_EQ(shell->findChild<QWidget*>(QStringLiteral("confirmBarrier")), nullptr);
    // Other commands are allowed here; only the one that empties the history must be absent.
    for (const Json& command : sent())
        EXPECT_NE(command.value("cmd", ""), "history_clear");

    // Opened again, the settings work as before.
    open(1);
    ASSERT_NE(shownPage(), nullptr);
    EXPECT_EQ(shownPage()->section(), 1);
}

// --- config writes -----------------------------------------------------------------------------

struct WriteCase {
    const char* what;
    int section; // the page's section
    Json config; // before the click
    std::vector<Json> devices;
    QString control; // object name of what is clicked
    Json patch;      // the config patch that goes out
};

TEST_F(SettingsTest, EveryChoiceSendsItsKeyAndExactValue) {
    // Each switch needs its off value written out, because a missing key reads as on, or as
    // "paste" for the insert mode. This set is therefore the starting point for the cases that
    // switch something on, and an empty object serves for those that switch off.
    const Json allOff = {{"auto_insert", false},       {"keep_window_open", false},
                         {"restore_clipboard", false}, {"capitalize_first", false},
                         {"trailing_space", false},    {"insert_mode", "type"}};
    // The tile names count positions in this list, not the engine's index: deviceTile_0 writes
    // index 3 and deviceTile_1 writes index 0. The 0 is chosen because it must go out as a real
    // index and not be taken for a missing one.
    const std::vector<Json> devices = {
        {{"name", "Микрофон гарнитуры"}, {"index", 3}},
        {{"name", "Встроенный"}, {"index", 0}, {"default", true}},
    };
    // Some rules to read from these cases: the system default is written as null, not left out; a
    // click on what is already chosen still writes it; any value other than false counts as on,
    // even the text "no"; and an insert mode other than the exact "type" counts as paste, so
    // "TYPE" switches to "type".
    const std::vector<WriteCase> cases = {
        {"auto insert off", 3, Json::object(), {}, "toggle_auto_insert", {{"auto_insert", false}}},
        {"auto insert on", 3, allOff, {}, "toggle_auto_insert", {{"auto_insert", true}}},
        {"keep window off",
         3,
         Json::object(),
         {},
         "toggle_keep_window_open",
         {{"keep_window_open", false}}},
        {"keep window on", 3, allOff, {}, "toggle_keep_window_open", {{"keep_window_open", true}}},
        {"typing on", 3, Json::object(), {}, "toggle_insert_mode", {{"insert_mode", "type"}}},
        {"typing off writes paste",
         3,
         allOff,
         {},
         "toggle_insert_mode",
         {{"insert_mode", "paste"}}},
        {"unknown mode counts as paste",
         3,
         {{"insert_mode", "TYPE"}},
         {},
         "toggle_insert_mode",
         {{"insert_mode", "type"}}},
        {"restore off",
         3,
         Json::object(),
         {},
         "toggle_restore_clipboard",
         {{"restore_clipboard", false}}},
        {"restore on", 3, allOff, {}, "toggle_restore_clipboard", {{"restore_clipboard", true}}},
        {"capital off",
         3,
         Json::object(),
         {},
         "toggle_capitalize_first",
         {{"capitalize_first", false}}},
        {"capital on", 3, allOff, {}, "toggle_capitalize_first", {{"capitalize_first", true}}},
        {"space off", 3, Json::object(), {}, "toggle_trailing_space", {{"trailing_space", false}}},
        {"space on", 3, allOff, {}, "toggle_trailing_space", {{"trailing_space", true}}},
        {"a non-false value counts as on",
         3,
         {{"trailing_space", "no"}},
         {},
         "toggle_trailing_space",
         {{"trailing_space", false}}},
        {"system default writes null",
         2,
         {{"input_device", 3}},
         devices,
         "deviceTile_default",
         {{"input_device", nullptr}}},
        {"a device writes its index",
         2,
         Json::object(),
         devices,
         "deviceTile_0",
         {{"input_device", 3}}},
        {"device index 0", 2, Json::object(), devices, "deviceTile_1", {{"input_device", 0}}},
        {"the chosen tile writes again",
         2,
         {{"input_device", 3}},
         devices,
         "deviceTile_0",
         {{"input_device", 3}}},
        {"dark", 4, {{"theme", "light"}}, {}, "themeChip_dark", {{"theme", "dark"}}},
        {"light", 4, Json::object(), {}, "themeChip_light", {{"theme", "light"}}},
        {"dark again", 4, Json::object(), {}, "themeChip_dark", {{"theme", "dark"}}},
        {"particles",
         4,
         Json::object(),
         {},
         "visualizerChip_particles",
         {{"visualizer", "particles"}}},
        {"bars",
         4,
         {{"visualizer", "particles"}},
         {},
         "visualizerChip_bars",
         {{"visualizer", "bars"}}},
        {"bars again", 4, Json::object(), {}, "visualizerChip_bars", {{"visualizer", "bars"}}},
        {"ocean", 4, Json::object(), {}, "schemeChip_ocean", {{"scheme", "ocean"}}},
        {"terracotta",
         4,
         {{"scheme", "ocean"}},
         {},
         "schemeChip_terracotta",
         {{"scheme", "terracotta"}}},
        {"warm again", 4, Json::object(), {}, "schemeChip_warm", {{"scheme", "warm"}}},
        {"forget the panel's place",
         4,
         {{"panel_x", 10}, {"panel_y", 20}},
         {},
         "resetPanelPosition",
         {{"panel_x", nullptr}, {"panel_y", nullptr}}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one state. The configuration and the devices are fed before the page is
        // built, which replaces whatever the previous case's click left behind.
        feedConfig(c.config);
        feed({{"event", "devices"}, {"devices", c.devices}});
        const auto shown = page(c.section);
        sent();
        click(shown->findChild<QWidget*>(c.control));
        const std::vector<Json> commands = sent();
        // Exactly one: neither drawing the page nor following the changed state may write a second
        // time.
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0], (Json{{"cmd", "config"}, {"patch", c.patch}})) << commands[0].dump();
        // The local copy changed at once, before any answer.
        for (const auto& [key, value] : c.patch.items()) {
            // For these two keys null in the patch means that the local copy no longer has the key
            // at all. For the other keys, input_device included, the value is compared as it was
            // sent.
            if (key == "panel_x" || key == "panel_y")
                EXPECT_FALSE(state.config().contains(key));
            else
                EXPECT_EQ(state.config()[key], value);
        }
    }
}

TEST_F(SettingsTest, RefreshingTheDevicesAsksTheEngine) {
    const auto shown = page(2);
    // Ensures that the single command counted below is the button's own.
    sent();
    click(shown->findChild<QWidget*>(QStringLiteral("refreshDevices")));
    const std::vector<Json> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], (Json{{"cmd", "devices"}}));
    // The answer replaces the tiles.
    feed({{"event", "devices"}, {"devices", {{{"name", "USB"}, {"index", 7}}}}});
    auto* sound = qobject_cast<SoundSection*>(shown->content());
    ASSERT_NE(sound, nullptr);
    // One tile for the system default plus one for the device in the answer. The list is rebuilt
    // from the event alone, so the click itself leaves the tiles as they are.
    ASSERT_EQ(sound->tiles().size(), 2u);
    EXPECT_EQ(sound->tiles()[1]->tile().label, "USB");
}

// --- input section -----------------------------------------------------------------------------

TEST_F(SettingsTest, WithoutKeysEverySwitchIsOnButTyping) {
    const auto input = section<InputSection>();
    for (const InputSection::Switch& s : InputSection::switches()) {
        ToggleRow* row = input->toggle(s.key);
        ASSERT_NE(row, nullptr) << s.key;
        EXPECT_EQ(row->title(), s.title);
        // The row for insert_mode stands for typing, which is on only with "type", so without keys
        // it is the one switch that is off. The key is turned into a std::string because comparing
        // the C string directly would compare addresses.
        EXPECT_EQ(row->value(), std::string(s.key) != "insert_mode") << s.key;
        EXPECT_TRUE(row->isEnabled()) << s.key;
    }
    EXPECT_EQ(input->toggle("auto_insert")->subtitle(),
              "Текст уходит в то окно, где стоял курсор до вызова панели");
    // No subtitle at all, as opposed to an empty one.
    EXPECT_EQ(input->toggle("capitalize_first")->subtitle(), std::nullopt);
    EXPECT_EQ(input->findChild<KeyHint*>(QStringLiteral("hotkeyHint"))->keys(), "Alt+Space");
}

TEST_F(SettingsTest, SwitchesFollowTheStateInPlace) {
    const auto input = section<InputSection>();
    ToggleRow* autoInsert = input->toggle("auto_insert");
    click(autoInsert);
    EXPECT_FALSE(autoInsert->value());
    EXPECT_EQ(autoInsert->subtitle(),
              "Выключено: покажу распознанное в окне — прочитать и скопировать самому");
    // The subtitle changed with the value but the widget did not. Replacing the row would lose the
    // pointer held here and the keyboard focus with it.
    EXPECT_EQ(input->toggle("auto_insert"), autoInsert) << "the same row, not a new one";

    // The engine's configuration replaces the copy; the switches show it.
    feedConfig({{"insert_mode", "type"}, {"restore_clipboard", false}});
    // The click had stored false, but the new configuration has no auto_insert, so the default of
    // on applies again.
    EXPECT_TRUE(input->toggle("auto_insert")->value());
    EXPECT_TRUE(input->toggle("insert_mode")->value());
    EXPECT_FALSE(input->toggle("restore_clipboard")->value());
    EXPECT_TRUE(input->toggle("restore_clipboard")->isEnabled()) << "switchable while typing";
}

// The next combination pressed after "Изменить" is asked for as the hotkey; a modifier alone or a
// key without Ctrl, Alt or Win keeps waiting, and Esc keeps the old one.
TEST_F(SettingsTest, TheHotkeyPanelTakesTheNextCombination) {
    const auto input = section<InputSection>();
    auto* panel = input->findChild<HotkeyPanel*>(QStringLiteral("hotkeyPanel"));
    ASSERT_NE(panel, nullptr);
    auto* hint = panel->findChild<KeyHint*>(QStringLiteral("hotkeyHint"));
    auto* change = panel->findChild<QAbstractButton*>(QStringLiteral("hotkeyChange"));
    // The spy records only what is emitted after it is connected, so it has to exist before the
    // first click.
    QSignalSpy requested(&state, &AppState::hotkeyRequested);

    click(change);
    EXPECT_TRUE(state.capturingHotkey());
    // The old combination gives way to an ellipsis while the panel listens.
    EXPECT_EQ(hint->keys(), "…");
    // Three presses that must be passed over: a modifier with nothing else, a letter without a
    // modifier, and Return without one. None may end the waiting or be asked for.
    QTest::keyClick(panel, Qt::Key_Control, Qt::ControlModifier);
    QTest::keyClick(panel, Qt::Key_A);
    QTest::keyClick(panel, Qt::Key_Return);
    EXPECT_TRUE(state.capturingHotkey()) << "still waiting";
    EXPECT_EQ(requested.count(), 0);
    QTest::keyClick(panel, Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), "Ctrl+Alt+Space");
    // Waiting ends with the request itself, before anyone has said whether the combination could
    // be taken.
    EXPECT_FALSE(state.capturingHotkey());

    // Esc and the cancel button must have the same effect. The count stays at the 1 of the
    // accepted combination above, so neither way out sends a request, not even for the old
    // combination.
    for (const bool byMouse : {false, true}) {
        click(change);
        ASSERT_TRUE(state.capturingHotkey());
        if (byMouse)
            click(panel->findChild<QAbstractButton*>(QStringLiteral("hotkeyCancel")));
        else
            QTest::keyClick(panel, Qt::Key_Escape);
        EXPECT_FALSE(state.capturingHotkey());
        EXPECT_EQ(requested.count(), 1) << "the old one is kept";
    }

    // What the Shell answers is shown in place.
    state.setHotkeyStatus(QStringLiteral("Alt+Space"),
                          QStringLiteral("Не удалось занять Ctrl+Alt+Space: занято."));
    // Lets an update that was put off to the event loop reach the widgets before they are read.
    QCoreApplication::processEvents();
    auto* problem = panel->findChild<StyledText*>(QStringLiteral("hotkeyProblem"));
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), "Не удалось занять Ctrl+Alt+Space: занято.");
    // The hint shows the combination reported as in force, not the Ctrl+Alt+Space that was asked
    // for and refused.
    EXPECT_EQ(hint->keys(), "Alt+Space");
}

// --- sound section -----------------------------------------------------------------------------

TEST_F(SettingsTest, DeviceTilesByListAndChoice) {
    const std::vector<Json> two = {
        {{"name", "Гарнитура"}, {"index", 2}},
        {{"name", "Встроенный"}, {"index", 5}, {"default", true}},
    };
    // The three result lists run in parallel, with the system tile at position 0 and the devices
    // after it in the order received. `system` marks the device that the engine calls the default,
    // not the system tile, which is false there in every case.
    struct Case {
        const char* what;
        Json config;
        std::vector<Json> devices;
        std::vector<QString> labels;
        std::vector<bool> chosen;
        std::vector<bool> system;
    };
    // The stored value is matched against each device's index: 5 picks the second device, which is
    // tile 2. Only a missing or null value chooses the system tile. A value that matches nothing,
    // such as 9, the text "2" against the number 2, or 2 with an empty list, leaves every tile
    // unchosen instead of falling back to the default.
    const std::vector<Case> cases = {
        {"empty list", Json::object(), {}, {"Системный по умолчанию"}, {true}, {false}},
        {"empty list, a device stored",
         {{"input_device", 2}},
         {},
         {"Системный по умолчанию"},
         {false},
         {false}},
        {"nothing stored",
         Json::object(),
         two,
         {"Системный по умолчанию", "Гарнитура", "Встроенный"},
         {true, false, false},
         {false, false, true}},
        {"null stored",
         {{"input_device", nullptr}},
         two,
         {"Системный по умолчанию", "Гарнитура", "Встроенный"},
         {true, false, false},
         {false, false, true}},
        {"a device stored",
         {{"input_device", 5}},
         two,
         {"Системный по умолчанию", "Гарнитура", "Встроенный"},
         {false, false, true},
         {false, false, true}},
        {"no match chooses nothing",
         {{"input_device", 9}},
         two,
         {"Системный по умолчанию", "Гарнитура", "Встроенный"},
         {false, false, false},
         {false, false, true}},
        {"a text stored matches nothing",
         {{"input_device", "2"}},
         two,
         {"Системный по умолчанию", "Гарнитура", "Встроенный"},
         {false, false, false},
         {false, false, true}},
        {"no name, default only when exactly true",
         Json::object(),
         {{{"index", 1}, {"default", "yes"}}},
         {"Системный по умолчанию", ""},
         {true, false},
         {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<DeviceTile::Tile> tiles = SoundSection::tilesFor(c.config, c.devices);
        // Fatal, because the loop below uses one position for all the lists and would read past
        // the end of a shorter one.
        ASSERT_EQ(tiles.size(), c.labels.size());
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            EXPECT_EQ(tiles[i].label, c.labels[i]) << i;
            EXPECT_EQ(tiles[i].chosen, c.chosen[i]) << i;
            EXPECT_EQ(tiles[i].isDefault, c.system[i]) << i;
        }
    }
}

TEST_F(SettingsTest, TheSoundSectionFollowsTheDevicesInPlace) {
    const auto sound = section<SoundSection>();
    ASSERT_EQ(sound->tiles().size(), 1u);
    // Kept for the whole test: the later checks go through this pointer, so they also depend on
    // the system tile not being rebuilt when the devices change.
    DeviceTile* system = sound->tiles()[0];
    EXPECT_TRUE(system->tile().chosen);

    feed({{"event", "devices"},
          {"devices", {{{"name", "A"}, {"index", 1}}, {{"name", "B"}, {"index", 2}}}}});
    ASSERT_EQ(sound->tiles().size(), 3u);
    EXPECT_EQ(sound->tiles()[0], system) << "the system tile stays the same widget";
    // Tile 2 is device "B", so the stored index becomes 2. That value is what the last check of
    // this test comes back to.
    click(sound->tiles()[2]);
    EXPECT_FALSE(system->tile().chosen);
    EXPECT_TRUE(sound->tiles()[2]->tile().chosen);

    feed({{"event", "devices"}, {"devices", {{{"name", "C"}, {"index", 4}}}}});
    // The list shrinks from three tiles to two here, and the wait allows for the old tiles leaving
    // through the event loop.
    ASSERT_TRUE(test::waitUntil([&] { return sound->tiles().size() == 2; }));
    EXPECT_EQ(sound->tiles()[1]->tile().label, "C");
    EXPECT_FALSE(sound->tiles()[1]->tile().chosen);
    EXPECT_FALSE(system->tile().chosen) << "device 2 is gone but still stored";
}

TEST_F(SettingsTest, ADeviceWithoutAnIndexCannotBeChosen) {
    feed({{"event", "devices"}, {"devices", {{{"name", "Без номера"}}}}});
    const auto sound = section<SoundSection>();
    ASSERT_EQ(sound->tiles().size(), 2u);
    EXPECT_FALSE(sound->tiles()[1]->isEnabled());
    // Nothing is stored and this device has no index, so both sides are missing. Two missing
    // values must not count as a match; the system tile alone is chosen.
    EXPECT_FALSE(sound->tiles()[1]->tile().chosen);
    EXPECT_TRUE(sound->tiles()[0]->tile().chosen);
    sent();
    // A disabled widget ignores the click, so no patch with an empty index can go out.
    click(sound->tiles()[1]);
    EXPECT_TRUE(sent().empty());
}

// --- look section ------------------------------------------------------------------------------

TEST_F(SettingsTest, TheLookChosenByTheConfiguration) {
    struct Case {
        const char* what;
        Json config;
        QStringList chosen;
    };
    // Names are matched exactly, capitals included. "Light" and "Plum" are therefore unknown and
    // give the same look as no keys at all: dark, bars and warm.
    const std::vector<Case> cases = {
        {"no keys", Json::object(), {"themeChip_dark", "visualizerChip_bars", "schemeChip_warm"}},
        {"all set",
         {{"theme", "light"}, {"visualizer", "particles"}, {"scheme", "plum"}},
         {"themeChip_light", "visualizerChip_particles", "schemeChip_plum"}},
        {"unknown values",
         {{"theme", "Light"}, {"visualizer", "dots"}, {"scheme", "Plum"}},
         {"themeChip_dark", "visualizerChip_bars", "schemeChip_warm"}},
    };
    // One section serves all the cases, so each also checks that the chips follow a new
    // configuration in place and that the choice before is released.
    const auto lookSection = section<LookSection>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        feedConfig(c.config);
        for (auto* chip : lookSection->findChildren<ThemeChip*>())
            EXPECT_EQ(chip->chosen(), c.chosen.contains(chip->objectName()))
                << chip->objectName().toStdString();
        const auto schemes = lookSection->findChildren<SchemeChip*>();
        // Counted first, since the loop below would pass without checking anything if no chip were
        // found.
        ASSERT_EQ(schemes.size(), AppScheme::count);
        for (auto* chip : schemes)
            EXPECT_EQ(chip->chosen(), c.chosen.contains(chip->objectName()))
                << chip->objectName().toStdString();
    }
}

TEST_F(SettingsTest, SchemeChipsPreviewTheirOwnSchemeAndApplyAtOnce) {
    const auto lookSection = section<LookSection>();
    // In the order of AppScheme::values(), which the loop below follows. A scheme added or moved
    // there needs the same change here.
    const QStringList labels = {"Тёплая",   "Синяя",   "Зелёная",  "Серебро",
                                "Сливовая", "Розовая", "Терракота"};
    QStringList shown;
    for (const AppScheme scheme : AppScheme::values())
        shown.append(lookSection
                         ->findChild<SchemeChip*>(QStringLiteral("schemeChip_") +
                                                  QString::fromLatin1(scheme.name()))
                         ->text());
    EXPECT_EQ(shown, labels);

    // The colours depend on the light or dark mode, so each scheme is compared in both. A chosen
    // chip is painted in the colours of the scheme it offers, while one not chosen takes its
    // surface from the scheme in use now and its label from the secondary text colour.
    for (const bool light : {false, true}) {
        AppMode::isLight().set(light);
        for (const AppScheme scheme : AppScheme::values()) {
            EXPECT_EQ(SchemeChip::fill(scheme, true), scheme.accentBg());
            EXPECT_EQ(SchemeChip::edge(scheme, true), scheme.accentEdge());
            EXPECT_EQ(SchemeChip::labelColor(scheme, true), scheme.accent());
            EXPECT_EQ(SchemeChip::fill(scheme, false), AppScheme::now().surfaceAlt());
            EXPECT_EQ(SchemeChip::labelColor(scheme, false), AppColors::textSec());
        }
    }

    // The window recolours before the engine has answered anything.
    click(lookSection->findChild<QWidget*>(QStringLiteral("schemeChip_forest")));
    // The click changes the look holder directly through the state. No configuration event is fed
    // between the click and this check.
    EXPECT_EQ(AppScheme::now(), AppScheme::forest);
    EXPECT_TRUE(lookSection->findChild<SchemeChip*>(QStringLiteral("schemeChip_forest"))->chosen());
    EXPECT_FALSE(lookSection->findChild<SchemeChip*>(QStringLiteral("schemeChip_warm"))->chosen());
    click(lookSection->findChild<QWidget*>(QStringLiteral("themeChip_light")));
    EXPECT_TRUE(AppMode::light());
    EXPECT_TRUE(lookSection->findChild<ThemeChip*>(QStringLiteral("themeChip_light"))->chosen());
}

TEST_F(SettingsTest, ThePanelPlaceAndItsResetButton) {
    struct Case {
        const char* what;
        Json config;
        bool remembered;
    };
    // A place needs its x: with y alone, or with x stored as null, the panel counts as never
    // moved. Fractions are accepted, as in 12.5.
    const std::vector<Case> cases = {
        {"nothing stored", Json::object(), false},
        {"both stored", {{"panel_x", 12.5}, {"panel_y", 40}}, true},
        {"only y", {{"panel_y", 40}}, false},
        {"x null", {{"panel_x", nullptr}, {"panel_y", 40}}, false},
    };
    const QString fresh =
        "Панель всплывает по центру сверху. Перетащи её мышью — запомнит новое место";
    const auto lookSection = section<LookSection>();
    auto* text = lookSection->findChild<StyledText*>(QStringLiteral("panelPlaceText"));
    auto* reset = lookSection->findChild<SoftButton*>(QStringLiteral("resetPanelPosition"));
    ASSERT_NE(text, nullptr);
    ASSERT_NE(reset, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        feedConfig(c.config);
        EXPECT_EQ(text->text(), c.remembered ? "Запомнено своё место" : fresh);
        // isVisible() is also false when a parent is hidden, so this works only because the
        // section itself is shown.
        EXPECT_EQ(reset->isVisible(), c.remembered);
    }
    feedConfig({{"panel_x", 1}, {"panel_y", 2}});
    click(reset);
    // The reset takes both keys out of the local copy at once, so the text and the button change
    // without an answer from the engine.
    EXPECT_EQ(text->text(), fresh);
    EXPECT_FALSE(reset->isVisible());
}

// --- about section -----------------------------------------------------------------------------

TEST_F(SettingsTest, TheInfoRowsFollowTheEngine) {
    const auto about = section<AboutSection>();
    // A row that is not found gives a text that no expected value equals, so the failure names the
    // missing row instead of crashing on a null pointer.
    const auto value = [&](const char* name) {
        auto* shown = about->findChild<SelectableText*>(QLatin1String(name));
        return shown ? shown->text() : QStringLiteral("<missing>");
    };
    EXPECT_EQ(value("info_recognition"), "GigaAM, лицензия MIT");
    EXPECT_EQ(value("info_model"), "");
    // Before the first state event the two unknown values differ: the model is empty, the device
    // is a dash.
    EXPECT_EQ(value("info_compute"), "—");
    // Fatal, because the folder check below reads the optional's value, which must be there.
    ASSERT_TRUE(engine.root().has_value());
    EXPECT_FALSE(engine.root()->isEmpty());
    EXPECT_EQ(value("info_engine"), "Python (engine.py)");
    EXPECT_EQ(value("info_folder"), *engine.root());
    EXPECT_EQ(value("info_network"), "Нужна только для скачивания весов и проверки обновлений");
    const QStringList labels = [&] {
        QStringList all;
        for (auto* label : about->findChildren<StyledText*>(QStringLiteral("infoLabel")))
            all.append(label->text());
        return all;
    }();
    EXPECT_EQ(labels, QStringList({"Распознавание", "Модель", "Вычисления", "Движок",
                                   "Папка движка", "Сеть"}));

    feed({{"event", "state"}, {"state", "idle"}, {"model", "gigaam-v2"}, {"device", "cuda"}});
    EXPECT_EQ(value("info_model"), "gigaam-v2");
    // Shown as the engine wrote it, in small letters; the badge in the page's frame turns the same
    // "cuda" into capitals.
    EXPECT_EQ(value("info_compute"), "cuda");
}

TEST_F(SettingsTest, InfoValuesCanBeSelectedAndCopied) {
    const auto about = section<AboutSection>();
    auto* folderValue = about->findChild<SelectableText*>(QStringLiteral("info_folder"));
    ASSERT_NE(folderValue, nullptr);
    // Four pixels from the left edge falls on the beginning of the text, and a double click
    // selects the word there. Only a non-empty selection is expected, since the folder differs
    // between machines.
    QTest::mouseDClick(folderValue, Qt::LeftButton, {}, QPoint(4, folderValue->height() / 2));
    EXPECT_FALSE(folderValue->selectedText().isEmpty());
    folderValue->setFocus();
    // Ctrl+A needs the focus set just before. It widens the double click's partial selection to
    // the whole value, so the copy that follows can be compared with the complete text.
    QTest::keyClick(folderValue, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(folderValue->selectedText(), folderValue->text());
    QTest::keyClick(folderValue, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), folderValue->text());
}

TEST(EngineLogViewTest, ShowsTheNewest120LinesOldestFirst) {
    struct Case {
        int lines;
        int shown;
        QString first;
        QString last;
    };
    const std::vector<Case> cases = {
        {0, 0, "", ""},
        {1, 1, "line 1", "line 1"},
        {120, 120, "line 1", "line 120"},
        {121, 120, "line 2", "line 121"},
        {400, 120, "line 281", "line 400"},
    };
    for (const Case& c : cases) {
        QStringList log;
        for (int i = 1; i <= c.lines; ++i)
            log.append(QStringLiteral("line %1").arg(i));
        const QStringList shown = EngineLogView::shownLines(log);
        ASSERT_EQ(shown.size(), c.shown) << c.lines;
        // front() and back() must not be called on an empty list, which the case with 0 lines
        // gives.
        if (c.shown > 0) {
            EXPECT_EQ(shown.front(), c.first);
            EXPECT_EQ(shown.back(), c.last);
        }
    }
}

TEST(EngineLogViewTest, AnEmptyLogSaysSo) {
    // The view needs no engine or state: it shows what setLog() was last given.
    EngineLogView view;
    view.resize(600, 190);
    view.show();
    view.setLog({});
    auto* empty = view.findChild<StyledText*>(QStringLiteral("engineLogEmpty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), "пусто");
    EXPECT_TRUE(view.findChildren<SelectableText*>(QStringLiteral("engineLogLine")).isEmpty());

    view.setLog({QStringLiteral("one")});
    EXPECT_FALSE(empty->isVisible());
    // The notice is hidden and shown again, not rebuilt, so the pointer found at the start stays
    // good. Going back to an empty log also has to take away the line widgets.
    view.setLog({});
    EXPECT_TRUE(empty->isVisible());
    EXPECT_TRUE(view.findChildren<SelectableText*>(QStringLiteral("engineLogLine")).isEmpty());
}

TEST(EngineLogViewTest, TheLogFaceIsFixedWidth) {
    const QFont font = EngineLogView::font();
    EXPECT_EQ(font.families().value(0), "Consolas");
    // QFontInfo describes the face actually found on the machine. Where Consolas is not installed,
    // the substitute must have a fixed width as well.
    EXPECT_TRUE(QFontInfo(font).fixedPitch()) << QFontInfo(font).family().toStdString();
    EXPECT_EQ(font.pointSizeF(), AppText::caption().font.pointSizeF());
}

// An engine that has written 400 lines to its error output before it listens.
class LongLogTest : public SettingsTest {
protected:
    // The script's steps run in order, so the error output comes before the process begins to echo
    // commands.
    LongLogTest()
        : SettingsTest(R"([{"err_lines": 400}, {"echo": true}])") {}
};

TEST_F(LongLogTest, TheAboutSectionShowsTheNewestLinesAtTheBottom) {
    ASSERT_TRUE(test::waitUntil([&] { return engine.log().size() >= 400; }));
    const auto shown = page(6);
    QApplication::processEvents();
    auto* view = shown->findChild<EngineLogView*>(QStringLiteral("engineLog"));
    ASSERT_NE(view, nullptr);
    const auto lines = view->findChildren<SelectableText*>(QStringLiteral("engineLogLine"));
    // The engine's log keeps all 400 lines; the limit of 120 applies to the widgets drawn from it.
    ASSERT_EQ(lines.size(), 120);
    EXPECT_EQ(view->lines().front(), "line 281");
    EXPECT_EQ(view->lines().back(), "line 400");
    EXPECT_FALSE(view->findChild<StyledText*>(QStringLiteral("engineLogEmpty"))->isVisible());
    // With nothing to scroll the view would count as being at its bottom without having moved.
    // Waiting for a range above 0 gives the next check its meaning, and also lets the layout
    // finish.
    ASSERT_TRUE(test::waitUntil([&] { return view->verticalScrollBar()->maximum() > 0; }));
    EXPECT_TRUE(view->atBottom()) << "opens at the newest line";
    // The bottom-most line widget is the newest one.
    SelectableText* lowest = lines.front();
    // findChildren() says nothing about where the widgets lie on the screen, so the lowest one is
    // found by its y.
    for (SelectableText* line : lines)
        if (line->y() > lowest->y())
            lowest = line;
    EXPECT_EQ(lowest->text(), "line 400");
    EXPECT_EQ(lowest->font().families().value(0), "Consolas");
}

TEST_F(SettingsTest, AnEngineFolderNotFoundShowsADash) {
    // A client that has not looked for its engine yet knows no folder and has no log.
    EngineEvents otherEvents;
    // Never started, so it has not resolved any of its folders. The objects here are declared in
    // order of dependence and are destroyed in reverse: the section before its state, the state
    // before the client, the client before its events.
    EngineClient notStarted(otherEvents,
                            {QDir::tempPath() + "/nowhere", QDir::tempPath() + "/nowhere"});
    AppState other(notStarted, {window, displays, text});
    AboutSection about(other);
    EXPECT_EQ(about.findChild<SelectableText*>(QStringLiteral("info_folder"))->text(), "—");
    EXPECT_EQ(about.findChild<SelectableText*>(QStringLiteral("info_engine"))->text(), "—");
    EXPECT_TRUE(about.log()->lines().isEmpty());
    // This section is not shown, so isVisible() would be false for every child. isHidden() tells
    // whether the notice itself was hidden.
    EXPECT_FALSE(about.findChild<StyledText*>(QStringLiteral("engineLogEmpty"))->isHidden());
}

// --- confirmation ------------------------------------------------------------------------------

TEST_F(SettingsTest, AConfirmationAnswersOnceAndOnlyYesActs) {
    struct Case {
        const char* what;
        std::function<void(QWidget* barrier)> close;
        ConfirmAnswer answer;
    };
    // The answers keep a refusal apart from no decision. "Отмена" and Esc say `no`, while a click
    // outside the dialog gives `none`. The point 6, 6 lies in the corner of the barrier, which
    // covers the whole window, and so outside the dialog.
    const std::vector<Case> cases = {
        {"the confirming button", [](QWidget* b) { click(b->findChild<QWidget*>("confirmYes")); },
         ConfirmAnswer::yes},
        {"Отмена", [](QWidget* b) { click(b->findChild<QWidget*>("confirmCancel")); },
         ConfirmAnswer::no},
        {"a click outside",
         [](QWidget* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, 6)); },
         ConfirmAnswer::none},
        // What lies under the barrier takes no click: the rail stays where it was.
        {"a click on the rail behind",
         [](QWidget* b) {
             clickThroughWindow(
                 b->parentWidget()->findChild<QWidget*>(QStringLiteral("railItem3")));
         },
         ConfirmAnswer::none},
        {"Esc", [](QWidget* b) { QTest::keyClick(b, Qt::Key_Escape); }, ConfirmAnswer::no},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto shown = page(1);
        QWidget* over = shown->content();
        sent();
        std::optional<ConfirmAnswer> answer;
        // As the sections use it: act on yes only.
        const auto ask = [](AppState* state, QWidget* over,
                            std::optional<ConfirmAnswer>* answer) -> QCoro::Task<> {
            const ConfirmAnswer got = co_await confirm(over, QStringLiteral("Очистить журнал?"),
                                                       QStringLiteral("Все записи будут удалены."),
                                                       QStringLiteral("Очистить"));
            *answer = got;
            // Compares with `yes` instead of ruling out `no`, so that `none`, from a click outside
            // or a page that has gone, also changes nothing.
            if (got == ConfirmAnswer::yes)
                state->clearHistory();
        };
        // The state goes in as a pointer parameter, as the coroutine captures nothing. It resumes
        // inside the waits below, while both the page and `answer` are still alive.
        ask(&state, over, &answer);
        QWidget* barrier = shown->findChild<QWidget*>(QStringLiteral("confirmBarrier"));
        ASSERT_NE(barrier, nullptr);
        // The dialog was asked for over the section's content, yet its barrier covers the full
        // page, rail and title bar included. That is what keeps the click on the rail from
        // arriving.
        EXPECT_EQ(barrier->geometry(), shown->rect()) << "the whole window";
        EXPECT_EQ(barrier->findChild<StyledText*>("confirmTitle")->text(), "Очистить журнал?");
        auto* yes = barrier->findChild<SoftButton*>("confirmYes");
        EXPECT_TRUE(yes->options().danger);
        EXPECT_EQ(yes->text(), "Очистить");
        EXPECT_FALSE(barrier->findChild<SoftButton*>("confirmCancel")->options().danger);
        c.close(barrier);
        ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.answer);
        // Waited for before the page goes out of scope, which shows that an answer removes the
        // dialog and not just that the page's end does.
        ASSERT_TRUE(test::waitUntil(
            [&] { return !shown->findChild<QWidget*>(QStringLiteral("confirmBarrier")); }));
        // Matters most for the click aimed at railItem3: had it passed through the barrier, the
        // page would now be at section 3.
        EXPECT_EQ(shown->section(), 1);
        const std::vector<Json> commands = sent();
        if (c.answer == ConfirmAnswer::yes) {
            // The count shows that one answer acts once; the other answers must send nothing at
            // all.
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0], (Json{{"cmd", "history_clear"}}));
        } else {
            EXPECT_TRUE(commands.empty());
        }
    }
}

TEST_F(SettingsTest, AConfirmationShowsEveryLineOfABodyThatWraps) {
    const auto shown = page(0);
    const auto ask = [](QWidget* over) -> QCoro::Task<> {
        co_await confirm(over, QStringLiteral("Удалить веса модели?"),
                         QStringLiteral("Файл small.ckpt будет удалён с диска. Скачать заново "
                                        "можно в любой момент."),
                         QStringLiteral("Удалить"));
    };
    ask(shown->content());
    auto* body = shown->findChild<StyledText*>(QStringLiteral("confirmBody"));
    ASSERT_NE(body, nullptr);
    // The dialog's layout gives the text its final width and height through the event loop, and
    // both are read below.
    QCoreApplication::processEvents();
    // A precondition for the check that follows. If the text fitted on one line, its height would
    // be enough whether or not wrapping was taken into account.
    ASSERT_GT(body->heightForWidth(body->width()), std::ceil(body->style().lineHeightPx()))
        << "the body wraps at the dialog's width";
    EXPECT_GE(body->height(), body->heightForWidth(body->width()));
    // Answers the question while the page still exists, so the coroutine ends here and not during
    // the page's destruction.
    QTest::keyClick(shown->findChild<QWidget*>(QStringLiteral("confirmBarrier")), Qt::Key_Escape);
}

TEST_F(SettingsTest, AConfirmationWhosePageGoesAwayAnswersNone) {
    struct Case {
        const char* what;
        bool wholeWindow; // the window goes, not only the widget it was asked over
    };
    // In the first round only the widget asked over is deleted, in the second the window with
    // everything in it. Both must let the waiting coroutine resume; otherwise the code after
    // co_await would never run.
    for (const Case c : {Case{"its section goes", false}, Case{"its window goes", true}}) {
        SCOPED_TRACE(c.what);
        // Hides the fixture's fake `window` within this loop; here it is a real top-level widget.
        auto window = std::make_unique<QWidget>();
        window->resize(920, 660);
        // Owned by the window as its child. Deleting it by hand takes it off the parent's list, so
        // the window does not delete it a second time.
        auto* over = new QWidget(window.get());
        window->show();
        std::optional<ConfirmAnswer> answer;
        const auto ask = [](QWidget* over, std::optional<ConfirmAnswer>* answer) -> QCoro::Task<> {
            *answer = co_await confirm(over, QStringLiteral("Удалить?"), QStringLiteral("Да?"),
                                       QStringLiteral("Удалить"));
        };
        ask(over, &answer);
        ASSERT_NE(window->findChild<QWidget*>(QStringLiteral("confirmBarrier")), nullptr);
        if (c.wholeWindow)
            window.reset();
        else
            delete over;
        ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, ConfirmAnswer::none);
        // Only in the first round is there still a window to look in. The barrier covers the
        // window and not `over`, so it must be removed although its own parent has survived.
        if (window) {
            EXPECT_TRUE(test::waitUntil(
                [&] { return !window->findChild<QWidget*>(QStringLiteral("confirmBarrier")); }));
        }
    }
    // Without a widget there is nowhere to put a dialog, and the question is answered with `none`
    // instead of being left open.
    std::optional<ConfirmAnswer> nobody;
    const auto askNobody = [](std::optional<ConfirmAnswer>* answer) -> QCoro::Task<> {
        *answer = co_await confirm(nullptr, QStringLiteral("?"), QStringLiteral("?"),
                                   QStringLiteral("Да"));
    };
    askNobody(&nobody);
    ASSERT_TRUE(test::waitUntil([&] { return nobody.has_value(); }));
    EXPECT_EQ(*nobody, ConfirmAnswer::none);
}

// --- pictures ----------------------------------------------------------------------------------

class SettingsPictures : public SettingsTest {
protected:
    // The engine writes 180 plain lines and then a four-line traceback with one very long line, so
    // the pictures show both scrolling and wrapping. Echoing starts after that.
    SettingsPictures()
        : SettingsTest(
              R"([{"err_lines": 180}, {"err": "Traceback (most recent call last):\n  File \"engine.py\", line 412, in load_model\n    weights = torch.load(path, map_location=device)\nRuntimeError: CUDA out of memory. Tried to allocate 1.20 GiB (GPU 0; 4.00 GiB total capacity; 2.10 GiB already allocated; 0.90 GiB free; 2.20 GiB reserved in total by PyTorch)\n"}, {"echo": true}])") {
    }

    void SetUp() override {
        _folder = test::picturesFolder();
        // Checked before the base set-up, so a run without the folder skips each picture case
        // before setting up the rest of the fixture.
        if (_folder.isEmpty())
            GTEST_SKIP() << test::kNoPicturesFolder;
        SettingsTest::SetUp();
        // The 180 plain lines plus the 4 lines of the traceback.
        ASSERT_TRUE(test::waitUntil([&] { return engine.log().size() >= 184; }));
        // A stored place brings out the reset button in the look section, and input device 1 makes
        // the USB headset the chosen tile among the devices fed below.
        feedConfig({{"panel_x", 400}, {"panel_y", 120}, {"input_device", 1}});
        feed({{"event", "state"},
              {"state", "idle"},
              {"model", "gigaam-v2-rnnt"},
              {"device", "cpu"}});
        feed({{"event", "devices"},
              {"devices",
               {{{"name", "Микрофон (Realtek High Definition Audio)"},
                 {"index", 0},
                 {"default", true}},
                {{"name", "Гарнитура USB"}, {"index", 1}},
                {{"name", "Стерео микшер — очень длинное имя устройства, которое не помещается в "
                          "одну строку"},
                 {"index", 2}}}}});
    }

    // Draws `widget` in both modes, or in the mode as it is when `bothModes` is false.
    void save(QWidget& widget, const QString& name, bool bothModes = true) {
        // The list of modes is made once, before the loop, so changing the mode inside does not
        // affect which modes are drawn.
        for (const bool light :
             bothModes ? std::vector<bool>{false, true} : std::vector<bool>{AppMode::light()}) {
            AppMode::isLight().set(light);
            // Setting the mode does not by itself rebuild the application's theme, so it is built
            // and applied again for each picture.
            applyTheme(buildTheme());
            QTest::qWait(260); // the rail's and the switches' transitions end
            // Drawn at double density: a widget of 100 by 50 gives an image of 200 by 100 pixels,
            // and the pixel ratio makes the painter scale the drawing to fill it.
            QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            // A new QImage holds undefined pixels, and parts that the widget does not paint would
            // keep them.
            image.fill(Qt::transparent);
            widget.render(&image);
            // The name "sound" gives settings_sound_dark.png and settings_sound_light.png. With
            // `bothModes` false there is no suffix, so the caller's name must be unique on its
            // own.
            const QString path =
                QStringLiteral("%1/settings_%2%3.png")
                    .arg(_folder, name, bothModes ? (light ? "_light" : "_dark") : QString());
            EXPECT_TRUE(image.save(path)) << path.toStdString();
        }
        // Each call ends in dark mode, whatever it began with, so a following call with
        // `bothModes` false draws dark.
        AppMode::isLight().set(false);
        applyTheme(buildTheme());
    }

private:
    QString _folder;
};

TEST_F(SettingsPictures, MySectionsInBothModes) {
    const std::vector<std::pair<int, QString>> sections = {
        {2, "sound"}, {3, "input"}, {4, "look"}, {6, "about"}};
    for (const auto& [index, name] : sections) {
        const auto shown = page(index);
        save(*shown, name);
        // And what lies below the fold, where there is any.
        auto* column = qobject_cast<QScrollArea*>(shown->content());
        // The scroll bar is reached through the content, so each of these four sections must be a
        // scroll area itself.
        ASSERT_NE(column, nullptr);
        QScrollBar* bar = column->verticalScrollBar();
        // A maximum of 0 means that everything fits and one picture is enough. It is read after
        // the first save, whose waiting gives the layout time to settle.
        if (bar->maximum() > 0) {
            bar->setValue(bar->maximum());
            save(*shown, name + QStringLiteral("_end"));
        }
    }
}

TEST_F(SettingsPictures, ThePageWithTheUpdatesDotAndAFailingEngine) {
    feed({{"event", "updates"}, {"updates", {"gigaam-v2-rnnt"}}});
    {
        const auto shown = page(4);
        save(*shown, "updates_dot");
    }
    feed({{"event", "engine_exit"}, {"code", 3}});
    {
        // Set before the page is made, and after the engine's exit, so this picture shows the
        // failing badge together with a scheme other than the default. The block above has already
        // destroyed the first page.
        AppScheme::current().set(AppScheme::ocean);
        const auto shown = page(3);
        save(*shown, "engine_error");
    }
}

// The hotkey panel as it stands, waiting for a new combination, and telling why one failed.
TEST_F(SettingsPictures, TheHotkeyPanelInItsThreeStates) {
    const auto shown = page(3);
    save(*shown, "hotkey_set", false);
    // The state is changed directly, without a click, so the button shows no pressed or focused
    // look in the picture. The page has to follow the state for the three pictures to differ.
    state.setCapturingHotkey(true);
    QCoreApplication::processEvents();
    save(*shown, "hotkey_capturing", false);
    // Waiting is ended first, so that the last picture shows the failure and not a panel still
    // listening.
    state.setCapturingHotkey(false);
    state.setHotkeyStatus(
        QString(),
        QStringLiteral("Не удалось занять Alt+Space: сочетание занято другой программой. "
                       "Выберите другое сочетание."));
    QCoreApplication::processEvents();
    save(*shown, "hotkey_problem", false);
}

TEST_F(SettingsPictures, AConfirmationOpen) {
    const auto shown = page(1);
    const auto ask = [](QWidget* over) -> QCoro::Task<> {
        co_await confirm(over, QStringLiteral("Очистить журнал?"),
                         QStringLiteral("Все 24 записи будут удалены без возможности вернуть."),
                         QStringLiteral("Очистить"));
    };
    // The question is left unanswered. The barrier is a child of the page, so rendering the page
    // draws the dialog too, and the page's end then ends the question.
    ask(shown->content());
    save(*shown, "confirm");
}

// The keyboard's ring where it shows in use: on a colour chip of the look section, and on the
// confirming button of an open dialog.
TEST_F(SettingsPictures, TheKeyboardOnAChipAndOnADialogsButton) {
    const auto look = page(4);
    look->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(look.get()));
    // The number of stops before the first colour chip is not fixed here, so Tab is pressed until
    // one has the focus. The limit of 40 keeps the loop finite if none can be reached, and the
    // assertion after it tells the two endings apart.
    for (int tab = 0; tab < 40 && !qobject_cast<SchemeChip*>(QApplication::focusWidget()); ++tab)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : look.get(),
                        Qt::Key_Tab);
    ASSERT_NE(qobject_cast<SchemeChip*>(QApplication::focusWidget()), nullptr);
    save(*look, "keyboard_look");

    const auto history = page(1);
    history->activateWindow();
    // The page with the look section is still alive, so this second window has to become the
    // active one before keys sent to the focus widget reach its dialog.
    ASSERT_TRUE(QTest::qWaitForWindowActive(history.get()));
    const auto ask = [](QWidget* over) -> QCoro::Task<> {
        co_await confirm(over, QStringLiteral("Очистить журнал?"),
                         QStringLiteral("Все 24 записи будут удалены. Отменить это будет нельзя."),
                         QStringLiteral("Очистить"));
    };
    ask(history->content());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The focus begins on the barrier, so two Tabs pass "Отмена" and stop at the confirming
    // button. Checking it here prevents a picture of the wrong stop.
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "confirmYes");
    save(*history, "keyboard_confirm");
}

TEST_F(SettingsPictures, ALongEngineLogAndOtherSchemes) {
    for (const AppScheme scheme : {AppScheme::forest, AppScheme::rose}) {
        // Changed before each pair of pages is made. Two schemes, two sections and two modes give
        // at least eight pictures, with names such as settings_about_forest_dark.png.
        AppScheme::current().set(scheme);
        const auto shown = page(6);
        save(*shown, QStringLiteral("about_") + QString::fromLatin1(scheme.name()));
        const auto lookPage = page(4);
        save(*lookPage, QStringLiteral("look_") + QString::fromLatin1(scheme.name()));
    }
}

} // namespace
} // namespace voxate
