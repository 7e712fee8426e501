// The dictation flow: as the screens drive it, through the application state, against recording
// fakes of the system services and a real engine process that echoes every command; and alone,
// with a stand-in for the state around it.

#include "dictation_flow.h"
#include "support/state_fixture.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace voxate {
namespace {

using namespace std::chrono_literals;
using test::AppStateTest;

// --- through the state ----------------------------------------------------------------------

struct HotkeyCase {
    // Becomes the last part of the test's name through the lambda at the end of the instantiation,
    // so it must be unique and hold only letters, digits or underscores.
    const char* name;
    const char* engineState;        // fed as a state event first; nullptr keeps "starting"
    std::optional<PanelMode> shown; // the window before the press; none when hidden
    // Only what the press itself sends; commands from setting up the window are taken out
    // beforehand.
    std::vector<std::string> commands;
    bool panelShownAfter;
    // Left empty where the mode does not matter. It can be checked on a hidden window too:
    // "settingsCloses" expects the mode to stay settings after the panel is gone.
    std::optional<PanelMode> modeAfter;
    bool startWhenReady;
};

// Joins the state fixture with the case parameter, so every case runs on a fixture of its own.
class HotkeyTest : public AppStateTest, public ::testing::WithParamInterface<HotkeyCase> {};

// First brings the state to the case's window and engine state, then forgets everything recorded
// so far, and only then makes the press under test.
TEST_P(HotkeyTest, DecidesByEngineStateAndWindow) {
    const HotkeyCase& c = GetParam();
    // Idle is fed only when a window has to come up first. Cases without a window skip it, so
    // "startingWaits", which names no engine state either, really meets an engine that has
    // reported nothing.
    if (c.shown)
        feedState("idle");
    if (c.shown == PanelMode::settings)
        run(state.openSettings());
    else if (c.shown == PanelMode::review)
        run(state.showLast());
    else if (c.shown == PanelMode::dictation)
        run(state.onHotkey());
    // Comes after the window is up, because the press that raises the dictation panel must itself
    // happen while the engine is idle; for "recordingStops" the order is idle, press, recording,
    // press.
    if (c.engineState)
        feedState(c.engineState);
    // Reading the commands also empties the list. Without this the record_start of a setup press
    // would be counted among the commands of the press under test.
    sent();
    journal.clear();

    run(state.onHotkey());
    EXPECT_EQ(sent(), c.commands);
    EXPECT_EQ(state.panelVisible(), c.panelShownAfter);
    // The assertion macro sits in braces because it expands to an if/else of its own.
    if (c.modeAfter) {
        EXPECT_EQ(state.panelMode(), *c.modeAfter);
    }
    EXPECT_EQ(state.startWhenReady(), c.startWhenReady);
    // A press that ends with the window hidden must not flash it on the way, so the journal is
    // checked as well as the final visibility.
    if (!c.panelShownAfter || c.shown == PanelMode::settings) {
        EXPECT_TRUE(journal.matching("window.show").isEmpty());
    }
}

// Commands are compared as whole strings, so the order of the keys and the lack of spaces are part
// of the expectation.
const std::string kRecordStart = R"({"cmd":"record_start"})";
const std::string kRecordStop = R"({"cmd":"record_stop"})";
const std::string kHistory = R"({"cmd":"history","limit":200})";

// The table covers three outcomes: act at once (stop, start or close), do nothing while
// transcribing, or raise the panel and remember the start. Loading and error behave like starting:
// no command goes out, and the pending flag is set.
INSTANTIATE_TEST_SUITE_P(
    Cases, HotkeyTest,
    ::testing::Values(
        HotkeyCase{"recordingStops",
                   "recording",
                   PanelMode::dictation,
                   {kRecordStop},
                   true,
                   PanelMode::dictation,
                   false},
        HotkeyCase{
            "settingsCloses", "idle", PanelMode::settings, {}, false, PanelMode::settings, false},
        HotkeyCase{"transcribingHiddenNothing",
                   "transcribing",
                   std::nullopt,
                   {},
                   false,
                   std::nullopt,
                   false},
        HotkeyCase{"transcribingShownNothing",
                   "transcribing",
                   PanelMode::dictation,
                   {},
                   true,
                   PanelMode::dictation,
                   false},
        HotkeyCase{"idleHiddenStarts",
                   "idle",
                   std::nullopt,
                   {kRecordStart},
                   true,
                   PanelMode::dictation,
                   false},
        HotkeyCase{"idleReviewStarts",
                   "idle",
                   PanelMode::review,
                   {kRecordStart},
                   true,
                   PanelMode::dictation,
                   false},
        HotkeyCase{"startingWaits", nullptr, std::nullopt, {}, true, PanelMode::dictation, true},
        HotkeyCase{"loadingWaits", "loading", std::nullopt, {}, true, PanelMode::dictation, true},
        HotkeyCase{"errorWaits", "error", std::nullopt, {}, true, PanelMode::dictation, true}),
    [](const auto& info) { return info.param.name; });

// Fills every value a press should reset with something other than its default first; otherwise
// the checks for empty and zero would pass without any reset.
TEST_F(AppStateTest, APressRemembersTheTargetAndClearsTheLastResult) {
    feedState("idle");
    // The reason matters here: it makes the result leave a notice as well as a text, so both have
    // something to be cleared.
    feed({{"event", "result"}, {"text", "old"}, {"reason", "silence"}});
    feed({{"event", "level"}, {"level", 0.5}, {"seconds", 3}});
    journal.clear();
    run(state.onHotkey());
    EXPECT_EQ(state.targetWindow(), kEditor);
    EXPECT_EQ(state.lastText(), "");
    EXPECT_EQ(state.notice(), std::nullopt);
    EXPECT_EQ(state.level(), 0);
    EXPECT_EQ(state.seconds(), 0);
    // The panel comes up once and activated. The argument is the activation flag; after a
    // successful paste the same call is made with false.
    EXPECT_EQ(journal.matching("window.show"), QStringList{"window.show(true)"});
    EXPECT_EQ(journal.matching("window.focus").size(), 1);

    // With one of our own windows in front the earlier target stays.
    feedState("idle");
    text.foreground = kOwnWindow;
    run(state.onHotkey());
    EXPECT_EQ(state.targetWindow(), kEditor);
}

// Runs three rounds on one state: a pending start that fires, one dropped by cancel, and one whose
// window was hidden before the engine became ready.
TEST_F(AppStateTest, APendingStartBeginsOnIdleOnlyWhileTheDictationPanelIsShown) {
    run(state.onHotkey());
    EXPECT_TRUE(state.startWhenReady());
    feedState("idle");
    // The flag is used up by the idle event, so a later idle does not start a second recording.
    EXPECT_FALSE(state.startWhenReady());
    EXPECT_EQ(sent(), std::vector<std::string>{kRecordStart});

    // Puts the engine back to a state where a press can only wait, so the pending flag is set
    // again.
    feedState("loading");
    run(state.onHotkey());
    run(state.cancel());
    EXPECT_FALSE(state.startWhenReady()) << "cancelling drops the pending start";
    // Drops the commands of the rounds above, so the empty check at the end speaks of the last
    // round alone.
    sent();
    feedState("loading");
    run(state.onHotkey());
    run(state.closeSettings()); // hides the window; the start stays pending
    feedState("idle");
    // Idle clears the flag even when it starts nothing; a window opened later does not inherit the
    // old request.
    EXPECT_FALSE(state.startWhenReady());
    EXPECT_TRUE(sent().empty()) << "the window was hidden meanwhile";
}

TEST_F(AppStateTest, CancelAndFinish) {
    feedState("idle");
    run(state.onHotkey());
    state.finishRecording(); // not recording yet: nothing
    feedState("recording");
    state.finishRecording();
    run(state.cancel());
    EXPECT_FALSE(state.panelVisible());
    // The single record_stop shows that the early finishRecording sent nothing. The cancel still
    // goes out after the stop, since the engine has not yet reported transcribing.
    EXPECT_EQ(sent(),
              (std::vector<std::string>{kRecordStart, kRecordStop, R"({"cmd":"record_cancel"})"}));
}

struct ResultCase {
    const char* name;
    Json result;
    // Sent as a config event before the press. An empty object gives the defaults the cases rely
    // on: insert automatically, paste, restore the clipboard, keep the window open.
    Json config;
    // What the fake text service answers when asked to give the focus back to the target.
    bool focusSucceeds;
    // An empty list means that no text service may be called at all.
    QStringList delivery; // the text calls, in order
    std::optional<QString> notice;
    std::optional<QString> shown; // window.show(...) after the result, if any
};

class ResultTest : public AppStateTest, public ::testing::WithParamInterface<ResultCase> {};

// Takes a full dictation through the state up to transcribing, then feeds the result and checks
// the text calls, the notice and the panel separately.
TEST_P(ResultTest, DeliversOrShows) {
    const ResultCase& c = GetParam();
    feed({{"event", "config"}, {"config", c.config}});
    feedState("idle");
    run(state.onHotkey());
    feedState("recording");
    state.finishRecording();
    feedState("transcribing");
    text.focusSucceeds = c.focusSucceeds;
    // The press has already shown the panel; clearing here leaves only what the result causes.
    journal.clear();
    QSignalSpy changes(&state, &AppState::changed);

    feed(c.result);
    // Results without usable text make no text call and no window.show, so waiting for the journal
    // alone could time out. The changed signals are the other sign that the result was handled.
    ASSERT_TRUE(test::waitUntil([&] { return changes.count() >= 2 || journal.calls.size() > 0; }));
    QTest::qWait(100); // the delivery runs on over several turns
    // Hiding and showing the window go into the same journal; the anchored pattern keeps just the
    // text calls, still in order.
    QStringList delivery = journal.calls.filter(QRegularExpression("^text\\."));
    EXPECT_EQ(delivery, c.delivery);
    EXPECT_EQ(state.notice(), c.notice);
    const QStringList shows = journal.matching("window.show");
    EXPECT_EQ(shows, c.shown ? QStringList{*c.shown} : QStringList{});
    if (c.shown) {
        EXPECT_EQ(state.panelMode(), PanelMode::review);
    }
    // The text is kept as it came, spaces included, and a result without a "text" field reads as
    // empty.
    EXPECT_EQ(state.lastText(), QString::fromStdString(c.result.value("text", "")));
}

const QString kFocusLost =
    QStringLiteral("Не удалось вернуть фокус прежнему окну — текст скопирован в буфер обмена.");

// 4097 is the editor's handle 0x1001 in decimal (4096 + 1). Lost focus shows the panel activated
// even with keep_window_open off, because the user must learn where the text went. A "silence"
// reason with a text is still pasted and adds a notice; text of spaces only counts as nothing
// recognised, though " Привет " is pasted untrimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultTest,
    ::testing::Values(ResultCase{"pastedThenReviewWithoutFocus",
                                 {{"event", "result"}, {"text", " Привет "}, {"realtime", 4.5}},
                                 Json::object(),
                                 true,
                                 {"text.restoreFocus(4097)", "text.paste( Привет ,restore)"},
                                 std::nullopt,
                                 "window.show(false)"},
                      ResultCase{"typed",
                                 {{"event", "result"}, {"text", "Привет"}},
                                 {{"insert_mode", "type"}},
                                 true,
                                 {"text.restoreFocus(4097)", "text.type(Привет)"},
                                 std::nullopt,
                                 "window.show(false)"},
                      ResultCase{"pastedKeepingTheClipboard",
                                 {{"event", "result"}, {"text", "x"}},
                                 {{"restore_clipboard", false}, {"keep_window_open", false}},
                                 true,
                                 {"text.restoreFocus(4097)", "text.paste(x,keep)"},
                                 std::nullopt,
                                 std::nullopt},
                      ResultCase{"focusLostKeepOpen",
                                 {{"event", "result"}, {"text", "x"}},
                                 Json::object(),
                                 false,
                                 {"text.restoreFocus(4097)", "text.clipboardSet(x)"},
                                 kFocusLost,
                                 "window.show(true)"},
                      ResultCase{"focusLostWindowClosedOtherwise",
                                 {{"event", "result"}, {"text", "x"}},
                                 {{"keep_window_open", false}},
                                 false,
                                 {"text.restoreFocus(4097)", "text.clipboardSet(x)"},
                                 kFocusLost,
                                 "window.show(true)"},
                      ResultCase{"reviewByHand",
                                 {{"event", "result"}, {"text", "x"}},
                                 {{"auto_insert", false}},
                                 true,
                                 {},
                                 std::nullopt,
                                 "window.show(true)"},
                      ResultCase{"silence",
                                 {{"event", "result"}, {"text", "x"}, {"reason", "silence"}},
                                 Json::object(),
                                 true,
                                 {"text.restoreFocus(4097)", "text.paste(x,restore)"},
                                 QStringLiteral("Тишина — микрофон не слышал голоса"),
                                 "window.show(false)"},
                      ResultCase{"tooShort",
                                 {{"event", "result"}, {"text", ""}, {"reason", "too_short"}},
                                 Json::object(),
                                 true,
                                 {},
                                 QStringLiteral("Слишком короткая запись"),
                                 std::nullopt},
                      ResultCase{"blank",
                                 {{"event", "result"}, {"text", "   "}},
                                 Json::object(),
                                 true,
                                 {},
                                 QStringLiteral("Ничего не разобрал — попробуй ещё раз"),
                                 std::nullopt},
                      ResultCase{"noText",
                                 {{"event", "result"}},
                                 Json::object(),
                                 true,
                                 {},
                                 QStringLiteral("Ничего не разобрал — попробуй ещё раз"),
                                 std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A delivery is suspended while it waits for the focus; events that arrive in that gap must still
// change the state instead of queueing behind it.
TEST_F(AppStateTest, EventsArrivingDuringADeliveryAreAppliedAtOnce) {
    feedState("idle");
    run(state.onHotkey());
    feedState("transcribing");
    // Holds the delivery at the focus step long enough for the idle event to arrive before the
    // paste.
    text.focusTakes = 300ms;
    journal.clear();
    feed({{"event", "result"}, {"text", "x"}});
    feedState("idle"); // while the delivery waits for the focus
    EXPECT_EQ(state.engineState(), EngineState::idle);
    EXPECT_TRUE(journal.matching("text.paste").isEmpty()) << "the delivery is still under way";
    ASSERT_TRUE(test::waitUntil([&] { return !journal.matching("text.paste").isEmpty(); }));
    // The review panel follows the paste, so it needs a wait of its own.
    ASSERT_TRUE(test::waitUntil([&] { return state.panelVisible(); }));
    EXPECT_EQ(state.panelMode(), PanelMode::review);
}

// The hotkey press is kept and carried out after the delivery, while the requests for the last
// text and for the settings are dropped.
TEST_F(AppStateTest, APressDuringADeliveryWaitsUntilTheTextIsIn) {
    feedState("idle");
    run(state.onHotkey());
    feedState("transcribing");
    text.focusTakes = 1000ms; // long enough for the presses below on a loaded machine
    feed({{"event", "result"}, {"text", "целиком"}});
    feedState("idle");
    sent();
    journal.clear();
    // Guards the premise: had the delivery already ended, the calls below would act at once and
    // the test would prove nothing.
    ASSERT_TRUE(state.delivering());
    // The press (hotkey or tray) comes while the delivery waits for the focus: no panel may
    // come up and take the paste, and no review panel may later cover a new recording.
    run(state.onHotkey());
    run(state.showLast());
    run(state.openSettings());
    // All three requests have returned by now, yet nothing was shown or sent, although the engine
    // already reports idle.
    EXPECT_TRUE(journal.matching("window.show").isEmpty());
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(test::waitUntil([&] { return !state.delivering(); }));
    ASSERT_TRUE(test::waitUntil([&] { return state.panelMode() == PanelMode::dictation; }));
    EXPECT_EQ(journal.matching("text.paste"), QStringList{"text.paste(целиком,restore)"});
    // Exactly two shows: neither showLast nor openSettings adds one of its own, now or later.
    EXPECT_EQ(journal.matching("window.show"),
              (QStringList{"window.show(false)", "window.show(true)"}))
        << "the review panel, then the press's dictation panel";
    // indexOf gives -1 for a missing entry, which would also compare as less; the check of the
    // paste above rules that out.
    EXPECT_LT(journal.calls.indexOf("text.paste(целиком,restore)"),
              journal.calls.indexOf("window.show(true)"));
    QTest::qWait(200); // the panel wakes, then the recording starts
    // One record_start in all, so the kept press is carried out once.
    EXPECT_EQ(sent(), std::vector<std::string>{kRecordStart});
}

// Each case breaks the delivery at a different step and expects the text to end on the clipboard
// or, failing that, in the history, with a notice that names the place.
TEST_F(AppStateTest, WithoutATargetOrWhenInsertingFailsTheTextWaitsInTheReviewPanel) {
    struct Case {
        const char* name;
        WindowHandle foreground;
        bool focus;
        bool insert;
        const char* notice;
        // The first calls after the result, in order; the showing of the panel that follows them
        // is checked apart.
        QStringList calls;
        // The last two fields have defaults, so only the cases about administrator rights and a
        // busy clipboard spell them out.
        bool elevated = false;
        bool clipboard = true;
    };
    // The lists show how far each attempt gets. Without a target, or with an elevated one, the
    // focus is not even asked for; without the focus nothing is pasted; only a failed paste goes
    // through every step.
    const std::vector<Case> cases = {
        {"no window in the foreground at the press",
         0,
         true,
         true,
         "Не было окна, куда вставить текст, — он скопирован в буфер обмена.",
         {"window.hide", "text.clipboardSet(слова)"}},
        {"the focus was not given back",
         kEditor,
         false,
         true,
         "Не удалось вернуть фокус прежнему окну — текст скопирован в буфер обмена.",
         {"window.hide", "text.restoreFocus(4097)", "text.clipboardSet(слова)"}},
        {"the paste failed",
         kEditor,
         true,
         false,
         "Не удалось вставить текст — он скопирован в буфер обмена.",
         {"window.hide", "text.restoreFocus(4097)", "text.paste(слова,restore)",
          "text.clipboardSet(слова)"}},
        {"the target runs as administrator: no key is sent",
         kEditor,
         true,
         true,
         "Окно запущено от имени администратора и не принимает ввод от Воксаты — текст "
         "скопирован в буфер обмена.",
         {"window.hide", "text.clipboardSet(слова)"},
         true},
        {"the paste failed and the clipboard could not be had either",
         kEditor,
         true,
         false,
         "Буфер обмена тоже занят — текст сохранён в журнале: «Последний текст» в меню значка.",
         {"window.hide", "text.restoreFocus(4097)", "text.paste(слова,restore)",
          "text.clipboardSet(слова)"},
         false,
         false},
    };
    // All cases share one state, so each must leave the window hidden and set every switch of the
    // fake anew.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier dictation into the editor: a later press without a window must not go there.
        text.foreground = kEditor;
        feedState("idle");
        run(state.onHotkey());
        // Changed only after the first press, so the state holds the editor as its target while
        // the fake already reports the case's own window.
        text.foreground = c.foreground;
        text.focusSucceeds = c.focus;
        text.insertSucceeds = c.insert;
        text.clipboardSucceeds = c.clipboard;
        text.elevatedWindows =
            c.elevated ? std::set<WindowHandle>{kEditor} : std::set<WindowHandle>{};
        feedState("idle");
        // Hides the panel of the first press, so the second one starts from a hidden window and
        // takes the target afresh.
        run(state.closeSettings());
        run(state.onHotkey());
        journal.clear();
        feed({{"event", "result"}, {"text", "слова"}});
        // The second press put the mode back to dictation, so review here can only come from this
        // case's result, not from the case before.
        ASSERT_TRUE(test::waitUntil([&] { return state.panelMode() == PanelMode::review; }));
        // Compares a prefix only, because window.show follows the listed calls in the journal.
        EXPECT_EQ(journal.calls.mid(0, c.calls.size()), c.calls);
        EXPECT_EQ(journal.matching("window.show"), QStringList{"window.show(true)"});
        EXPECT_EQ(state.notice(), QString::fromUtf8(c.notice));
        EXPECT_EQ(state.lastText(), "слова");
        run(state.closeSettings());
    }
}

// Opening the settings takes a new target just as a press does; otherwise the text would go to the
// window of the cancelled dictation.
TEST_F(AppStateTest, TheHistorysInsertGoesToTheWindowTheSettingsWereOpenedOver) {
    feedState("idle");
    run(state.onHotkey()); // the last dictation was for the editor
    run(state.cancel());
    text.foreground = 0x3003;
    run(state.openSettings(1));
    journal.clear();
    run(state.insertText(QStringLiteral("из журнала")));
    // 12291 is 0x3003 in decimal: 3 × 4096 + 3. The editor would show as 4097.
    EXPECT_EQ(journal.matching("text.restoreFocus"), QStringList{"text.restoreFocus(12291)"});
}

// Once the stop is sent the engine recognises what it heard whether or not it has said so yet.
class CancelAfterStop : public AppStateTest, public testing::WithParamInterface<bool> {};

// The parameter tells whether the engine reported transcribing before the cancel. In both cases
// the result that follows must touch neither the window nor the text services.
TEST_P(CancelAfterStop, KeepsTheResultInTheHistoryOnly) {
    const bool engineSaidTranscribing = GetParam();
    feedState("idle");
    run(state.onHotkey());
    feedState("recording");
    state.finishRecording();
    if (engineSaidTranscribing)
        feedState("transcribing");
    sent();
    run(state.cancel());
    EXPECT_FALSE(state.panelVisible());
    journal.clear();
    feed({{"event", "result"}, {"text", "не надо"}});
    feedState("idle");
    // The absence of calls cannot be waited for, so the test gives a late delivery some time to
    // show itself.
    QTest::qWait(50);
    EXPECT_TRUE(journal.calls.isEmpty()) << journal.calls.join(", ").toStdString();
    // The dropped text does not become the last text either, so it cannot be inserted by hand from
    // there.
    EXPECT_EQ(state.lastText(), "");
    // Checked for this case alone: before the engine reports transcribing, the cancel does send
    // record_cancel, as CancelAndFinish shows.
    if (engineSaidTranscribing) {
        EXPECT_TRUE(sent().empty()) << "nothing to cancel on the wire: the engine stores the text";
    }

    // The next dictation is delivered as usual.
    run(state.onHotkey());
    feedState("recording");
    // The cancel must drop one result, not all later ones. If the mark outlived the result it was
    // meant for, this text would vanish too.
    feed({{"event", "result"}, {"text", "надо"}});
    ASSERT_TRUE(test::waitUntil([&] { return !journal.matching("text.paste").isEmpty(); }));
}

// The two values get readable names in place of the default numbers.
INSTANTIATE_TEST_SUITE_P(Moments, CancelAfterStop, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WhileTranscribing" : "BeforeTheEngineSaidSo";
                         });

// A cancel the engine honoured leaves no result to drop: the next recording's is delivered.
TEST_F(AppStateTest, ACancelledRecordingDropsNothingOfTheNext) {
    feedState("idle");
    run(state.onHotkey());
    feedState("recording");
    // Cancelled while still recording and with no stop sent, so no result is owed. Expecting one
    // here would swallow the text of the next dictation.
    run(state.cancel());
    feedState("idle");
    run(state.onHotkey());
    feedState("recording");
    state.finishRecording();
    feedState("transcribing");
    journal.clear();
    feed({{"event", "result"}, {"text", "следующая"}});
    ASSERT_TRUE(test::waitUntil([&] { return !journal.matching("text.paste").isEmpty(); }));
}

// After the user chose to leave, a result the engine still sends goes nowhere and shows nothing.
TEST_F(AppStateTest, AfterShutDownNothingIsDeliveredOrShown) {
    feedState("idle");
    run(state.onHotkey());
    feedState("recording");
    state.finishRecording();
    feedState("transcribing");
    // Called while a result is still due, the moment at which a late delivery could paste into
    // whatever the user does next.
    state.shutDown();
    journal.clear();
    feed({{"event", "result"}, {"text", "поздно"}});
    feedState("idle");
    QTest::qWait(50);
    EXPECT_TRUE(journal.matching("text.").isEmpty()) << journal.calls.join(", ").toStdString();
    EXPECT_TRUE(journal.matching("window.show").isEmpty());
    // Requests made after the shutdown are refused as well, not only results from the engine.
    run(state.showLast());
    run(state.openSettings());
    EXPECT_TRUE(journal.matching("window.show").isEmpty());
}

TEST_F(AppStateTest, InsertingByHandAlwaysRestoresTheClipboard) {
    // With auto_insert off the result only fills the review panel and leaves the inserting to the
    // calls below. Turning restore_clipboard off makes the "restore" in the expected paste
    // meaningful: an automatic paste would say "keep" here.
    feed({{"event", "config"}, {"config", {{"restore_clipboard", false}, {"auto_insert", false}}}});
    feedState("idle");
    run(state.onHotkey());
    feed({{"event", "result"}, {"text", "текст"}});
    journal.clear();
    // The review panel is up at this point, so it is hidden first; the next insert finds no panel
    // and its list has no window.hide.
    run(state.insertLast());
    EXPECT_EQ(journal.calls,
              (QStringList{"window.hide", "text.restoreFocus(4097)", "text.paste(текст,restore)"}));

    journal.clear();
    text.focusSucceeds = false;
    run(state.insertText(QStringLiteral("из журнала")));
    EXPECT_EQ(journal.calls,
              (QStringList{"text.restoreFocus(4097)", "text.clipboardSet(из журнала)"}));
    // By hand a lost focus still puts the text on the clipboard, but raises no panel and leaves no
    // notice, unlike an automatic delivery.
    EXPECT_FALSE(state.panelVisible());
    EXPECT_EQ(state.notice(), std::nullopt);

    journal.clear();
    // Text made up of blanks and line breaks is refused before any service is called.
    run(state.insertText(QStringLiteral(" \n ")));
    EXPECT_TRUE(journal.calls.isEmpty());
}

// Follows the order of sources: the text in memory, then the newest history entry, then a question
// to the engine, whose answer opens the panel.
TEST_F(AppStateTest, ShowLastUsesTheTextOrTheHistory) {
    feedState("idle");
    // Nothing in memory and no history: ask the engine, show when it answers.
    run(state.showLast());
    // The request is remembered until the history event arrives; the panel stays hidden meanwhile.
    EXPECT_TRUE(state.showLastPending());
    EXPECT_FALSE(state.panelVisible());
    EXPECT_EQ(sent(), std::vector<std::string>{kHistory});
    // An empty answer still completes the request: the panel opens with a notice in place of a
    // text.
    feed({{"event", "history"}, {"entries", Json::array()}});
    ASSERT_TRUE(test::waitUntil([&] { return state.panelVisible(); }));
    EXPECT_FALSE(state.showLastPending());
    EXPECT_EQ(state.panelMode(), PanelMode::review);
    EXPECT_EQ(state.notice(), QStringLiteral("Журнал пуст — пока ничего не надиктовано"));

    // A blank first entry counts as no text.
    run(state.closeSettings());
    // Only the first entry counts. "older" is not used in its place; the engine is asked again.
    feed({{"event", "history"}, {"entries", {{{"text", "  "}}, {{"text", "older"}}}}});
    run(state.showLast());
    EXPECT_EQ(sent(), std::vector<std::string>{kHistory});
    feed({{"event", "history"}, {"entries", {{{"text", "свежий"}}}}});
    ASSERT_TRUE(test::waitUntil([&] { return state.panelVisible(); }));
    EXPECT_EQ(state.lastText(), "свежий");
    EXPECT_EQ(state.notice(), std::nullopt);

    // With history in memory it shows at once.
    run(state.closeSettings());
    // An empty result wipes the last text but leaves the history alone, so the next call has to
    // fall back on the entry "свежий".
    feed({{"event", "result"}, {"text", ""}, {"reason", "silence"}});
    run(state.showLast());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(state.panelVisible());
    EXPECT_EQ(state.lastText(), "свежий");
    // A text taken from the history carries no recognition speed.
    EXPECT_EQ(state.realtime(), 0);

    // While a recording runs, showLast does nothing, even though there is a text to show.
    feedState("recording");
    run(state.closeSettings());
    run(state.showLast());
    EXPECT_FALSE(state.panelVisible());
}

// --- the flow alone -------------------------------------------------------------------------

// The state around the flow as the flow sees it: the engine's state and the configuration the
// test sets, and every call on the window and to the screens written into the journal.
class StandInOwner final : public DictationFlow::Owner {
public:
    // Keeps a reference to the fixture's journal, so the calls of the flow and those of the fake
    // text services land in one list and their order can be compared.
    explicit StandInOwner(test::Journal& journal)
        : _journal(journal) {}

    EngineState engineState() const override { return state; }
    const Json& config() const override { return configuration; }
    const std::vector<Json>& history() const override { return entries; }
    bool panelShows(PanelMode mode) const override { return shown == mode; }
    // Updates the shown mode as well as the journal, so that panelShows answers the flow in line
    // with its own earlier calls.
    void showPanel(PanelMode mode, bool activate) override {
        shown = mode;
        _journal.add(QStringLiteral("owner.showPanel(%1,%2)")
                         .arg(toString(mode), activate ? "true" : "false"));
    }
    void hidePanel() override {
        shown.reset();
        _journal.add(QStringLiteral("owner.hidePanel"));
    }
    void clearLevel() override { _journal.add(QStringLiteral("owner.clearLevel")); }
    void notify() override { _journal.add(QStringLiteral("owner.notify")); }

    // Set directly by the tests; no engine event passes through here, so the flow sees a new state
    // only when it asks.
    EngineState state = EngineState::idle;
    Json configuration = Json::object();
    std::vector<Json> entries;
    // Empty while the panel is hidden, which makes panelShows false for every mode.
    std::optional<PanelMode> shown;

private:
    test::Journal& _journal;
};

class DictationFlowAlone : public test::EchoEngineTest {
protected:
    // The flow writes its commands to a real process; if that does not start, the fatal assertion
    // keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(run(engine.start())); }

    // Must stay above the flow: members are built in the order of declaration, and the flow is
    // handed this object.
    StandInOwner owner{journal};
    DictationFlow flow{owner, engine, text};
};

// One recognised text, every way its delivery can go: what the flow asks of the window and of
// the text services, in order, and what it tells the user.
struct DeliveryCase {
    // The cases use designated initialisers, which must name the fields in the order declared
    // here; each case gives only what differs from a plain successful paste.
    const char* name;
    Json config = Json::object();
    bool byHand = false;              // insertLast rather than the result itself
    WindowHandle foreground = 0x1001; // the editor, in front at the press
    // Puts the editor among the fake's elevated windows, whatever window is in front.
    bool elevated = false;
    bool focus = true;
    bool insert = true;
    bool clipboard = true;
    // The complete list of calls, compared as a whole, so an extra call fails the test as well.
    QStringList calls;
    std::optional<QString> notice = std::nullopt;
};

// GoogleTest finds this by argument lookup and prints the case's name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const DeliveryCase& c, std::ostream* out) { *out << c.name; }

class DeliveryTest : public DictationFlowAlone,
                     public ::testing::WithParamInterface<DeliveryCase> {};

// Drives the flow directly: a press to take the target, a result, then the exact calls. Each run
// returns once the coroutine is done, so no waiting is needed.
TEST_P(DeliveryTest, EndsInTheTargetOrTellsWhereTheTextWent) {
    const DeliveryCase& c = GetParam();
    owner.configuration = c.config;
    text.foreground = c.foreground;
    text.elevatedWindows = c.elevated ? std::set<WindowHandle>{kEditor} : std::set<WindowHandle>{};
    text.focusSucceeds = c.focus;
    text.insertSucceeds = c.insert;
    text.clipboardSucceeds = c.clipboard;
    run(flow.onHotkey());
    // Confirms that the recording began and also empties the list, so the last check of the test
    // covers the delivery alone.
    EXPECT_EQ(sent(), std::vector<std::string>{R"({"cmd":"record_start"})"});
    owner.state = EngineState::transcribing;
    journal.clear();

    const Json result = {{"event", "result"}, {"text", "слова"}};
    if (c.byHand) {
        // Lets the result stop at the review panel; the calls for that are cleared, and the insert
        // by hand is measured on its own.
        owner.configuration["auto_insert"] = false;
        run(flow.onResult(result));
        journal.clear();
        run(flow.insertText(flow.lastText()));
    } else {
        run(flow.onResult(result));
    }
    EXPECT_EQ(journal.calls, c.calls);
    EXPECT_EQ(flow.notice(), c.notice);
    EXPECT_EQ(flow.lastText(), "слова");
    // The mark must be gone on every path, failures included; while it is set, presses are put
    // off.
    EXPECT_FALSE(flow.delivering());
    // Delivering is a matter between the flow, the window and the text services; the engine gets
    // no command.
    EXPECT_TRUE(sent().empty());
}

const QString kHidden = QStringLiteral("owner.hidePanel");
const QString kFocusBack = QStringLiteral("text.restoreFocus(4097)");
const QString kPasted = QStringLiteral("text.paste(слова,restore)");
const QString kOnClipboard = QStringLiteral("text.clipboardSet(слова)");
const QString kShownFocused = QStringLiteral("owner.showPanel(review,true)");
const QString kNotified = QStringLiteral("owner.notify");

// The panel is hidden before anything else and comes back last: unfocused after a success, so that
// the target keeps the keyboard, and focused after a failure, even with keep_window_open off. The
// cases by hand end at the last text call, with no panel and no notification.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeliveryTest,
    ::testing::Values(
        DeliveryCase{
            .name = "pasted",
            .calls = {kHidden, kFocusBack, kPasted, "owner.showPanel(review,false)", kNotified}},
        DeliveryCase{.name = "typedAndTheWindowStaysClosed",
                     .config = {{"insert_mode", "type"}, {"keep_window_open", false}},
                     .calls = {kHidden, kFocusBack, "text.type(слова)", kNotified}},
        DeliveryCase{.name = "pastedKeepingWhatTheClipboardHeld",
                     .config = {{"restore_clipboard", false}},
                     .calls = {kHidden, kFocusBack, "text.paste(слова,keep)",
                               "owner.showPanel(review,false)", kNotified}},
        DeliveryCase{
            .name = "noTarget",
            .config = {{"keep_window_open", false}},
            .foreground = 0,
            .calls = {kHidden, kOnClipboard, kShownFocused, kNotified},
            .notice = "Не было окна, куда вставить текст, — он скопирован в буфер обмена."},
        DeliveryCase{.name = "elevatedTargetGetsNoKeys",
                     .elevated = true,
                     .calls = {kHidden, kOnClipboard, kShownFocused, kNotified},
                     .notice = "Окно запущено от имени администратора и не принимает ввод от "
                               "Воксаты — текст скопирован в буфер обмена."},
        DeliveryCase{.name = "noFocus",
                     .config = {{"keep_window_open", false}},
                     .focus = false,
                     .calls = {kHidden, kFocusBack, kOnClipboard, kShownFocused, kNotified},
                     .notice = "Не удалось вернуть фокус прежнему окну — текст скопирован в буфер "
                               "обмена."},
        DeliveryCase{
            .name = "pasteFailed",
            .insert = false,
            .calls = {kHidden, kFocusBack, kPasted, kOnClipboard, kShownFocused, kNotified},
            .notice = "Не удалось вставить текст — он скопирован в буфер обмена."},
        DeliveryCase{
            .name = "keptInTheHistory",
            .insert = false,
            .clipboard = false,
            .calls = {kHidden, kFocusBack, kPasted, kOnClipboard, kShownFocused, kNotified},
            .notice = "Буфер обмена тоже занят — текст сохранён в журнале: «Последний "
                      "текст» в меню значка."},
        // By hand: the earlier clipboard always comes back, and a failure is silent.
        DeliveryCase{.name = "byHand",
                     .config = {{"restore_clipboard", false}},
                     .byHand = true,
                     .calls = {kHidden, kFocusBack, kPasted}},
        DeliveryCase{.name = "byHandWithoutTheFocus",
                     .byHand = true,
                     .focus = false,
                     .calls = {kHidden, kFocusBack, kOnClipboard}}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace voxate
