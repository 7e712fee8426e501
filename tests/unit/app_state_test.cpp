// The application state against recording fakes of the system services and a real engine
// process that answers every command with an echo, so the commands on the wire can be checked.

#include "support/state_fixture.h"
#include "ui/dictation_panel.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace voxate {
namespace {

using namespace std::chrono_literals;

// A handle distinct from the editor's 0x1001, which the journal prints in decimal as 4097. A press
// with this window in front must leave the remembered target alone.
constexpr WindowHandle kOwnWindow = 0x2002;

// Drives the state from three sides: `feed` hands it an engine event, `sent` returns the commands
// that reached the engine since the previous call, and `journal` lists the calls made to the fake
// services. A bare `sent()` or `journal.clear()` in a test throws away what the setup caused, so
// the next check sees just the step under test.
class AppStateTest : public test::EchoStateTest {
protected:
    // Registered before any test body runs, so the text fake can already tell the application's
    // own window from a foreign one at the first press.
    AppStateTest() { text.ownWindows = {kOwnWindow}; }

    // Leaves the "model" key out when no name is given instead of sending null, so a test can feed
    // a state that says nothing about the model, as the bare "loading" in the model switch test
    // does.
    void feedState(const char* name, const char* model = nullptr) {
        Json event = {{"event", "state"}, {"state", name}};
        if (model)
            event["model"] = model;
        feed(event);
    }
    // Blocks the test on a coroutine by running a Qt event loop until it finishes, so timers and
    // engine output may be handled in the meantime. For a task without a value the compiler
    // prefers the plain overload below to this template.
    template <class T> T run(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }
    void run(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }

    // Reads the log from the engine folder, so a test has to call `UiLog::start(folder.root())`
    // first. The stripped prefix varies from run to run; what remains can be compared word for
    // word.
    QStringList uiLog() {
        // This local hides the fixture's `text` fake for the rest of the method.
        const QString text = QString::fromUtf8(folder.read(QStringLiteral("ui.log")));
        QStringList lines;
        // The message only, without the time, the frame count and the lifecycle.
        static const QRegularExpression prefix(QStringLiteral("^\\S+  кадров:\\s*\\d+  \\S+  "));
        // Taken by value because `remove` edits the string in place.
        for (QString line : text.split('\n', Qt::SkipEmptyParts))
            lines.append(line.remove(prefix));
        return lines;
    }
};

// --- engine events --------------------------------------------------------------------------

TEST_F(AppStateTest, EveryEventNotifiesOnceWhateverItsKind) {
    QSignalSpy changes(&state, &AppState::changed);
    // Json reads a braced list as an object when each element is a pair led by a string, and as an
    // array otherwise. The first line is therefore {"event":"no_such_event"}, and the empty object
    // stands for an event without a kind.
    const std::vector<Json> events = {
        {{"event", "no_such_event"}},
        {{"event", "config"}, {"config", "not an object"}},
        {{"event", "level"}, {"level", 0.5}, {"seconds", 2}},
        {{"event", "models"}, {"models", "not a list"}},
        Json::object(),
    };
    for (const Json& event : events) {
        // Counting from a fresh mark for each event catches both a missing and a doubled
        // notification; a total at the end could let one make up for the other.
        const int before = static_cast<int>(changes.count());
        feed(event);
        EXPECT_EQ(changes.count(), before + 1) << event.dump();
    }
}

// Each configuration event replaces the whole configuration, so a key left out falls back to its
// default: after the second event the theme is dark and auto-insert is on again, although the
// first had set both otherwise.
TEST_F(AppStateTest, ConfigurationSetsTheLookAndMissingThemeMeansDark) {
    feed({{"event", "hello"},
          {"config", {{"scheme", "ocean"}, {"theme", "light"}, {"auto_insert", false}}}});
    EXPECT_EQ(AppScheme::current().value(), AppScheme::byName("ocean"));
    EXPECT_TRUE(AppMode::light());
    EXPECT_FALSE(state.autoInsert());

    // An unknown scheme name shows as "warm", yet the stored configuration keeps the name as it
    // came, which the last check of this test relies on.
    feed({{"event", "config"}, {"config", {{"scheme", "nonsense"}}}});
    EXPECT_EQ(AppScheme::current().value(), AppScheme::byName("warm"));
    EXPECT_FALSE(AppMode::light());
    EXPECT_TRUE(state.autoInsert());

    // A configuration that is not an object is ignored as a whole, so the one from the previous
    // event is still in force.
    feed({{"event", "config"}, {"config", Json::array({1, 2})}});
    EXPECT_EQ(state.config(), (Json{{"scheme", "nonsense"}}));
}

// Each member of an event is checked by itself: one of the wrong type leaves its old value in
// place while its valid neighbours still apply.
TEST_F(AppStateTest, MembersOfTheWrongTypeChangeNothingElse) {
    feed(
        {{"event", "models"}, {"models", {{{"id", "a"}}, "junk", {{"id", "b"}}}}, {"active", "a"}});
    ASSERT_EQ(state.models().size(), 2u) << "non-object elements are skipped";
    feed({{"event", "level"}, {"level", 0.7}, {"seconds", 3}});

    feed({{"event", "models"}, {"models", "a string"}, {"active", 5}});
    EXPECT_EQ(state.models().size(), 2u);
    EXPECT_EQ(state.activeModel(), "a");
    // The level stays at 0.7 because "loud" is not a number, but the seconds in the same event
    // move from 3 to 4.
    feed({{"event", "level"}, {"level", "loud"}, {"seconds", 4}});
    EXPECT_EQ(state.level(), 0.7);
    EXPECT_EQ(state.seconds(), 4);
    // The braces make `entries` an object here, not a list. The total of 9 is refused along with
    // it, so the count cannot promise entries that were never stored.
    feed({{"event", "history"}, {"entries", {{"text", "not a list"}}}, {"total", 9}});
    EXPECT_TRUE(state.history().empty());
    EXPECT_EQ(state.historyTotal(), 0);
    // Three wrong types at once: a number for the state, the list [1] for the model and null for
    // the device. The state has to stay at its initial "starting" and the model at "a".
    feed({{"event", "state"}, {"state", 7}, {"model", {1}}, {"device", nullptr}});
    EXPECT_EQ(state.engineState(), EngineState::starting);
    EXPECT_EQ(state.activeModel(), "a");
}

// Reaching idle has side effects beyond the state value: it clears the error message and resets
// the level to 0. The error and the level are fed just before so there is something to clear.
TEST_F(AppStateTest, StateEvents) {
    feedState("loading", "m1");
    EXPECT_EQ(state.engineState(), EngineState::loading);
    EXPECT_EQ(state.activeModel(), "m1");
    feed({{"event", "error"}, {"where", "other"}, {"message", "oops"}});
    feed({{"event", "level"}, {"level", 0.3}});
    feedState("idle");
    EXPECT_EQ(state.engineState(), EngineState::idle);
    EXPECT_EQ(state.errorMessage(), std::nullopt);
    EXPECT_EQ(state.level(), 0);

    // An unknown state keeps idle, and the idle steps run again.
    feed({{"event", "error"}, {"where", "other"}, {"message", "again"}});
    feed({{"event", "level"}, {"level", 0.3}});
    feedState("sleeping");
    EXPECT_EQ(state.engineState(), EngineState::idle);
    EXPECT_EQ(state.errorMessage(), std::nullopt);
    EXPECT_EQ(state.level(), 0);

    feed({{"event", "state"}, {"state", "recording"}, {"device", "cuda"}});
    EXPECT_EQ(state.computeDevice(), "cuda");
    // No model switch was pending, so going idle had no reason to ask for the catalogue and
    // nothing went out on the wire.
    EXPECT_TRUE(sent().empty());
}

// What an error resets depends on its "where": "download" leaves the engine state alone but ends
// the progress and the update check, while "load" puts the engine into the error state and drops
// the pending model.
TEST_F(AppStateTest, ErrorsAndTheEnginesExit) {
    feedState("idle");
    feed({{"event", "progress"}, {"model", "m"}, {"done", 5}, {"total", 10}});
    state.checkUpdates();
    feed({{"event", "error"}, {"where", "download"}, {"message", "нет сети"}});
    EXPECT_EQ(state.engineState(), EngineState::idle);
    EXPECT_EQ(state.errorMessage(), "нет сети");
    EXPECT_EQ(state.downloadProgress(), std::nullopt);
    EXPECT_FALSE(state.checkingUpdates());
    // A check broken off by an error must not count as done, or the interface would report the
    // models as up to date without an answer.
    EXPECT_FALSE(state.updatesChecked());

    state.switchModel(QStringLiteral("big"));
    // This error carries no message, so the earlier "нет сети" has to go instead of being shown
    // for the wrong failure.
    feed({{"event", "error"}, {"where", "load"}});
    EXPECT_EQ(state.engineState(), EngineState::error);
    EXPECT_EQ(state.errorMessage(), std::nullopt);
    EXPECT_EQ(state.pendingModel(), std::nullopt);

    // The exit event has no message of its own; the state builds one around the code, here 3.
    feed({{"event", "engine_exit"}, {"code", 3}, {"log", Json::array()}});
    EXPECT_EQ(state.engineState(), EngineState::error);
    EXPECT_EQ(state.errorMessage(),
              QStringLiteral("Движок завершился (код 3). Подробности — в журнале настроек."));
}

// Going idle wipes the error message, so the reason for a broken recording has to be carried over
// into the notice. With a notice and no text the panel picks the result screen.
TEST_F(AppStateTest, ARecordingThatLostItsMicrophoneSaysWhyOnThePanel) {
    feedState("recording");
    feed({{"event", "error"},
          {"where", "record"},
          {"message", "Микрофон отключился во время записи"}});
    feedState("idle");
    EXPECT_EQ(state.engineState(), EngineState::idle);
    EXPECT_EQ(state.notice(), QStringLiteral("Микрофон отключился во время записи"));
    EXPECT_TRUE(state.lastText().isEmpty());
    EXPECT_EQ(DictationPanel::screenFor(state), DictationScreen::result);

    // A blank message says nothing: the panel still says the recording broke off.
    feedState("recording");
    feed({{"event", "error"}, {"where", "record"}, {"message", "  "}});
    feedState("idle");
    EXPECT_EQ(state.notice(), QStringLiteral("Запись прервалась"));
    EXPECT_EQ(state.errorMessage(), std::nullopt);
}

// A switch stays pending until the engine reports idle with the requested model. Loading, progress
// and an idle that still names the old model do not end it.
TEST_F(AppStateTest, AModelSwitchEndsWithIdleOnTheNewModel) {
    feedState("idle", "small");
    sent();
    state.switchModel(QStringLiteral("big"));
    // The configuration changes at once, without waiting for the engine to confirm the patch.
    EXPECT_EQ(state.config()["model"], "big");
    feedState("loading");
    // The amount arrives as a floating-point number and is stored as the whole number 1048576. The
    // total is missing and becomes 0, so code that works out a fraction has to allow for a zero
    // total.
    feed({{"event", "progress"}, {"model", "big"}, {"done", 1048576.0}});
    EXPECT_EQ(state.downloadProgress(), (DownloadProgress{"big", 1048576, 0}));
    feedState("idle", "small"); // not yet the new model
    EXPECT_EQ(state.pendingModel(), QStringLiteral("big"));
    feedState("idle", "big");
    EXPECT_EQ(state.pendingModel(), std::nullopt);
    EXPECT_EQ(state.downloadProgress(), std::nullopt);
    // Commands are compared as exact JSON text, so the order of keys matters as well as their
    // values. The request for the catalogue follows the patch because it is sent when the switch
    // completes.
    EXPECT_EQ(sent(), (std::vector<std::string>{R"({"cmd":"config","patch":{"model":"big"}})",
                                                R"({"cmd":"models","check":false})"}));
    feedState("idle", "big");
    EXPECT_TRUE(sent().empty()) << "the catalogue is asked for once";
}

TEST_F(AppStateTest, AnUpdateCheckAndTheListsOfEvents) {
    QSignalSpy changes(&state, &AppState::changed);
    state.checkUpdates();
    EXPECT_TRUE(state.checkingUpdates());
    EXPECT_EQ(changes.count(), 1);
    // This read also empties the record of commands, so the list checked further down starts with
    // the requests made after the downloaded and deleted events.
    EXPECT_EQ(sent(), std::vector<std::string>{R"({"cmd":"check_updates"})"});

    feed({{"event", "updates"},
          {"models", {{{"id", "a"}}, {{"id", "b"}}}},
          {"updates", {"a", "b", "a"}}});
    EXPECT_TRUE(state.updatesChecked());
    EXPECT_FALSE(state.checkingUpdates());
    EXPECT_EQ(state.updates(), (std::vector<QString>{"a", "b", "a"}));
    feed({{"event", "downloaded"}, {"model", "a"}});
    // The duplicate "a" is deliberate: starting from a, b, a, removing all matches would leave
    // just b, and removing the last would leave a, b.
    EXPECT_EQ(state.updates(), (std::vector<QString>{"b", "a"})) << "the first occurrence goes";
    feed({{"event", "deleted"}, {"model", "b"}});
    EXPECT_EQ(state.updates(), (std::vector<QString>{"a"}));
    // Weights that came or went make the catalogue stale: it is asked for again each time.
    EXPECT_EQ(sent(), (std::vector<std::string>{R"({"cmd":"models","check":false})",
                                                R"({"cmd":"models","check":false})"}));
    // An `updates` event without its lists empties both, unlike a `models` event whose list has
    // the wrong type, which leaves the old models in place.
    feed({{"event", "updates"}});
    EXPECT_TRUE(state.updates().empty());
    EXPECT_TRUE(state.models().empty());

    feed({{"event", "history"}, {"entries", {{{"text", "a"}}, {{"text", "b"}}, {{"text", "c"}}}}});
    // Without a "total" in the event the number of entries received is used, here 3.
    EXPECT_EQ(state.historyTotal(), 3);
    feed({{"event", "devices"}, {"devices", {{{"name", "mic"}, {"index", 0}}}}});
    EXPECT_EQ(state.devices().size(), 1u);
}

// Settings take effect locally at once and go to the engine as patches holding just the changed
// key, in the order of the calls.
TEST_F(AppStateTest, SettingsWriteThroughAsPatches) {
    QSignalSpy changes(&state, &AppState::changed);
    state.setConfig("input_device", nullptr);
    state.setConfig("insert_mode", "type");
    state.setScheme(AppScheme::byName("plum"));
    state.setLightTheme(true);
    state.clearHistory();
    // Five calls give four notifications. The check is on the sum, so it does not tell which call
    // stayed silent.
    EXPECT_EQ(changes.count(), 4);
    // Null is a value to store here: the key stays in the configuration. `resetPanelPosition`
    // differs, sending nulls to the engine while removing the keys locally.
    EXPECT_TRUE(state.config().contains("input_device"));
    EXPECT_TRUE(state.typeMode());
    EXPECT_EQ(AppScheme::current().value(), AppScheme::byName("plum"));
    EXPECT_TRUE(AppMode::light());
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          R"({"cmd":"config","patch":{"input_device":null}})",
                          R"({"cmd":"config","patch":{"insert_mode":"type"}})",
                          R"({"cmd":"config","patch":{"scheme":"plum"}})",
                          R"({"cmd":"config","patch":{"theme":"light"}})",
                          R"({"cmd":"history_clear"})",
                      }));
    // The scheme and the theme are reached through static calls and not through this state object,
    // so the test puts back dark and "warm", the values a configuration without them gives.
    state.setLightTheme(false);
    state.setScheme(AppScheme::byName("warm"));
}

// Only one copy is marked at a time, and a new copy has to restart the time. The first copy's 1400
// ms would run out 400 ms after the second copy; if that still cleared the mark, the elapsed time
// would be about 400 and the last check would fail.
TEST_F(AppStateTest, ACopyIsMarkedFor1400MillisecondsAfterTheLastCopy) {
    // Blank text is refused before it reaches the clipboard, so a stray press cannot wipe what the
    // user has there.
    state.copyText(QStringLiteral("   "), QStringLiteral("blank"));
    EXPECT_EQ(text.clipboard, std::nullopt);
    EXPECT_FALSE(state.copied(QStringLiteral("blank")));

    QElapsedTimer clock;
    state.copyText(QStringLiteral("первый"), QStringLiteral("a"));
    QTest::qWait(1000);
    state.copyText(QStringLiteral("второй"), QStringLiteral("b"));
    clock.start();
    EXPECT_EQ(text.clipboard, QStringLiteral("второй"));
    EXPECT_FALSE(state.copied(QStringLiteral("a")));
    EXPECT_TRUE(state.copied(QStringLiteral("b")));
    ASSERT_TRUE(test::waitUntil([&] { return !state.copied(QStringLiteral("b")); }, 3s));
    // The clock starts just after the copy it measures, hence the few milliseconds of allowance.
    EXPECT_GE(clock.elapsed(), AppState::kCopiedMarkMs - 5);
}

// --- dictation ------------------------------------------------------------------------------

struct HotkeyCase {
    // Becomes part of the test's name, so it has to be unique and made of ASCII letters, digits or
    // underscores.
    const char* name;
    const char* engineState;        // fed as a state event first; nullptr keeps "starting"
    std::optional<PanelMode> shown; // the window before the press; none when hidden
    std::vector<std::string> commands;
    bool panelShownAfter;
    // Not checked when empty, for cases where the window was hidden before and stays hidden.
    std::optional<PanelMode> modeAfter;
    bool startWhenReady;
};

class HotkeyTest : public AppStateTest, public ::testing::WithParamInterface<HotkeyCase> {};

// First brings up the window while the engine is idle, then feeds the engine state of the case.
// The other order would not do: `showLast` is refused during a recording, and a press before idle
// would leave a pending start behind.
TEST_P(HotkeyTest, DecidesByEngineStateAndWindow) {
    const HotkeyCase& c = GetParam();
    if (c.shown)
        feedState("idle");
    if (c.shown == PanelMode::settings)
        run(state.openSettings());
    else if (c.shown == PanelMode::review)
        run(state.showLast());
    else if (c.shown == PanelMode::dictation)
        run(state.onHotkey());
    if (c.engineState)
        feedState(c.engineState);
    // Drops the commands and calls of the setup, such as the record_start of the press that opened
    // the dictation panel.
    sent();
    journal.clear();

    run(state.onHotkey());
    EXPECT_EQ(sent(), c.commands);
    EXPECT_EQ(state.panelVisible(), c.panelShownAfter);
    if (c.modeAfter) {
        EXPECT_EQ(state.panelMode(), *c.modeAfter);
    }
    EXPECT_EQ(state.startWhenReady(), c.startWhenReady);
    // When the press leaves the window hidden, the end state alone could conceal a brief flash of
    // the panel. The journal shows that it was not shown even for a moment.
    if (!c.panelShownAfter || c.shown == PanelMode::settings) {
        EXPECT_TRUE(journal.matching("window.show").isEmpty());
    }
}

// The exact text on the wire, spaces and key order included.
const std::string kRecordStart = R"({"cmd":"record_start"})";
const std::string kRecordStop = R"({"cmd":"record_stop"})";
const std::string kHistory = R"({"cmd":"history","limit":200})";

// A press means stop while recording, close when the settings are up, nothing while transcribing,
// and start when idle. With the engine starting, loading or in error the panel opens but no
// command goes out; the wish to record is kept in `startWhenReady`. The fields are positional, so
// a new member of HotkeyCase belongs at the end or in each case here.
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

// The target is read from the foreground window at the press, and what the previous dictation left
// (text, notice, level, seconds) is reset so that the panel opens empty.
TEST_F(AppStateTest, APressRemembersTheTargetAndClearsTheLastResult) {
    feedState("idle");
    feed({{"event", "result"}, {"text", "old"}, {"reason", "silence"}});
    feed({{"event", "level"}, {"level", 0.5}, {"seconds", 3}});
    journal.clear();
    run(state.onHotkey());
    EXPECT_EQ(state.targetWindow(), kEditor);
    EXPECT_EQ(state.lastText(), "");
    EXPECT_EQ(state.notice(), std::nullopt);
    EXPECT_EQ(state.level(), 0);
    EXPECT_EQ(state.seconds(), 0);
    // The argument of `window.show` says whether the panel takes the focus; the dictation panel
    // does.
    EXPECT_EQ(journal.matching("window.show"), QStringList{"window.show(true)"});
    EXPECT_EQ(journal.matching("window.focus").size(), 1);

    // With one of our own windows in front the earlier target stays.
    feedState("idle");
    // If the application's own window became the target, the next text would be pasted into the
    // panel itself.
    text.foreground = kOwnWindow;
    run(state.onHotkey());
    EXPECT_EQ(state.targetWindow(), kEditor);
}

// Walks through three ends of a pending start: idle arrives with the panel up and the recording
// begins, the user cancels, or the window is hidden before idle arrives.
TEST_F(AppStateTest, APendingStartBeginsOnIdleOnlyWhileTheDictationPanelIsShown) {
    run(state.onHotkey());
    EXPECT_TRUE(state.startWhenReady());
    feedState("idle");
    EXPECT_FALSE(state.startWhenReady());
    EXPECT_EQ(sent(), std::vector<std::string>{kRecordStart});

    feedState("loading");
    run(state.onHotkey());
    run(state.cancel());
    EXPECT_FALSE(state.startWhenReady()) << "cancelling drops the pending start";
    sent();
    feedState("loading");
    run(state.onHotkey());
    run(state.closeSettings()); // hides the window; the start stays pending
    feedState("idle");
    // Idle uses up the pending start even when it is not acted on, so it cannot go off later when
    // the panel is opened for something else.
    EXPECT_FALSE(state.startWhenReady());
    EXPECT_TRUE(sent().empty()) << "the window was hidden meanwhile";
}

// Cancelling sends record_cancel even though a stop has already gone out, because the engine has
// not yet reported that it left the recording state. Once it reports transcribing there is nothing
// to cancel on the wire, as CancelAfterStop checks.
TEST_F(AppStateTest, CancelAndFinish) {
    feedState("idle");
    run(state.onHotkey());
    state.finishRecording(); // not recording yet: nothing
    feedState("recording");
    state.finishRecording();
    run(state.cancel());
    EXPECT_FALSE(state.panelVisible());
    EXPECT_EQ(sent(),
              (std::vector<std::string>{kRecordStart, kRecordStop, R"({"cmd":"record_cancel"})"}));
}

struct ResultCase {
    const char* name;
    Json result;
    // Replaces the whole configuration, so an empty object means the defaults: insert by itself,
    // paste, restore the clipboard and keep the window open.
    Json config;
    bool focusSucceeds;
    QStringList delivery; // the text calls, in order
    std::optional<QString> notice;
    std::optional<QString> shown; // window.show(...) after the result, if any
};

class ResultTest : public AppStateTest, public ::testing::WithParamInterface<ResultCase> {};

// Plays a full dictation up to the result. The configuration goes first because it decides how the
// text is delivered, and the press is needed because it records the target window.
TEST_P(ResultTest, DeliversOrShows) {
    const ResultCase& c = GetParam();
    feed({{"event", "config"}, {"config", c.config}});
    feedState("idle");
    run(state.onHotkey());
    feedState("recording");
    state.finishRecording();
    feedState("transcribing");
    // Set after the press so that it bears on giving the focus back for the delivery.
    text.focusSucceeds = c.focusSucceeds;
    journal.clear();
    QSignalSpy changes(&state, &AppState::changed);

    feed(c.result);
    ASSERT_TRUE(test::waitUntil([&] { return changes.count() >= 2 || journal.calls.size() > 0; }));
    QTest::qWait(100); // the delivery runs on over several turns
    // Keeps the text calls and their order; calls to the window are left out here and
    // `window.show` is checked separately.
    QStringList delivery = journal.calls.filter(QRegularExpression("^text\\."));
    EXPECT_EQ(delivery, c.delivery);
    EXPECT_EQ(state.notice(), c.notice);
    const QStringList shows = journal.matching("window.show");
    EXPECT_EQ(shows, c.shown ? QStringList{*c.shown} : QStringList{});
    if (c.shown) {
        EXPECT_EQ(state.panelMode(), PanelMode::review);
    }
    // The last text is kept exactly as received, surrounding spaces included, and is empty when
    // the result has no "text".
    EXPECT_EQ(state.lastText(), QString::fromStdString(c.result.value("text", "")));
}

const QString kFocusLost =
    QStringLiteral("Не удалось вернуть фокус прежнему окну — текст скопирован в буфер обмена.");

// 4097 is the editor's handle, 0x1001. After a successful insertion the review panel comes up
// without the focus, so typing goes on in the editor; when the user has to act, it takes the
// focus. A lost focus brings the panel up even with `keep_window_open` off, since the user would
// otherwise not learn that the text is on the clipboard. A result marked "silence" that still has
// text is inserted as well as explained.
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

// Delivery is a coroutine that waits for the focus, and `feed` returns while it is suspended. The
// 300 ms give the idle event time to arrive in between; it must not be queued behind the delivery
// or end it early.
TEST_F(AppStateTest, EventsArrivingDuringADeliveryAreAppliedAtOnce) {
    feedState("idle");
    run(state.onHotkey());
    feedState("transcribing");
    text.focusTakes = 300ms;
    journal.clear();
    feed({{"event", "result"}, {"text", "x"}});
    feedState("idle"); // while the delivery waits for the focus
    EXPECT_EQ(state.engineState(), EngineState::idle);
    EXPECT_TRUE(journal.matching("text.paste").isEmpty()) << "the delivery is still under way";
    ASSERT_TRUE(test::waitUntil([&] { return !journal.matching("text.paste").isEmpty(); }));
    ASSERT_TRUE(test::waitUntil([&] { return state.panelVisible(); }));
    EXPECT_EQ(state.panelMode(), PanelMode::review);
}

// During a delivery the hotkey press is remembered and carried out afterwards, while the requests
// for the last text and for the settings are dropped. That is why the dictation panel follows the
// review panel although the settings were asked for last.
TEST_F(AppStateTest, APressDuringADeliveryWaitsUntilTheTextIsIn) {
    feedState("idle");
    run(state.onHotkey());
    feedState("transcribing");
    text.focusTakes = 1000ms; // long enough for the presses below on a loaded machine
    feed({{"event", "result"}, {"text", "целиком"}});
    feedState("idle");
    sent();
    journal.clear();
    // Guards the premise: if the delivery were already over, the presses below would act at once
    // and the test would prove nothing.
    ASSERT_TRUE(state.delivering());
    // The press (hotkey or tray) comes while the delivery waits for the focus: no panel may
    // come up and take the paste, and no review panel may later cover a new recording.
    run(state.onHotkey());
    run(state.showLast());
    run(state.openSettings());
    EXPECT_TRUE(journal.matching("window.show").isEmpty());
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(test::waitUntil([&] { return !state.delivering(); }));
    ASSERT_TRUE(test::waitUntil([&] { return state.panelMode() == PanelMode::dictation; }));
    EXPECT_EQ(journal.matching("text.paste"), QStringList{"text.paste(целиком,restore)"});
    EXPECT_EQ(journal.matching("window.show"),
              (QStringList{"window.show(false)", "window.show(true)"}))
        << "the review panel, then the press's dictation panel";
    // `indexOf` gives -1 for a call that never happened, which would pass as "earlier"; the check
    // that the paste took place, a few lines up, covers that.
    EXPECT_LT(journal.calls.indexOf("text.paste(целиком,restore)"),
              journal.calls.indexOf("window.show(true)"));
    QTest::qWait(200); // the panel wakes, then the recording starts
    EXPECT_EQ(sent(), std::vector<std::string>{kRecordStart});
}

// Whatever goes wrong, the text must end up where the user can reach it: on the clipboard if
// possible, and in the review panel with a notice that names the cause.
TEST_F(AppStateTest, WithoutATargetOrWhenInsertingFailsTheTextWaitsInTheReviewPanel) {
    struct Case {
        const char* name;
        WindowHandle foreground;
        bool focus;
        bool insert;
        const char* notice;
        QStringList calls;
        bool elevated = false;
        bool clipboard = true;
    };
    // The expected calls show how far each delivery gets. Without a target, or with an elevated
    // one, not even the focus is touched; a failed paste is followed by an attempt to set the
    // clipboard. The last two flags have defaults, so a case names them just when it needs them.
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
    // The cases share one state and one set of fakes, so each pass sets all the switches again; a
    // value left from the previous case would otherwise decide this one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier dictation into the editor: a later press without a window must not go there.
        text.foreground = kEditor;
        feedState("idle");
        run(state.onHotkey());
        // A handle of 0 has to clear the target remembered from the first press, unlike the
        // application's own window, which keeps it. If the editor stayed, the first case would
        // show text.restoreFocus(4097).
        text.foreground = c.foreground;
        text.focusSucceeds = c.focus;
        text.insertSucceeds = c.insert;
        text.clipboardSucceeds = c.clipboard;
        text.elevatedWindows =
            c.elevated ? std::set<WindowHandle>{kEditor} : std::set<WindowHandle>{};
        feedState("idle");
        run(state.closeSettings());
        run(state.onHotkey());
        journal.clear();
        feed({{"event", "result"}, {"text", "слова"}});
        ASSERT_TRUE(test::waitUntil([&] { return state.panelMode() == PanelMode::review; }));
        // Compares just the first calls, as many as the case lists, because showing the review
        // panel adds more after them.
        EXPECT_EQ(journal.calls.mid(0, c.calls.size()), c.calls);
        EXPECT_EQ(journal.matching("window.show"), QStringList{"window.show(true)"});
        EXPECT_EQ(state.notice(), QString::fromUtf8(c.notice));
        EXPECT_EQ(state.lastText(), "слова");
        // Hides the review panel so that the next case starts from a hidden window.
        run(state.closeSettings());
    }
}

// Opening the settings takes a new target, as a press does. 0x3003 is 12291 in decimal; a stale
// target would show up as the editor's 4097.
TEST_F(AppStateTest, TheHistorysInsertGoesToTheWindowTheSettingsWereOpenedOver) {
    feedState("idle");
    run(state.onHotkey()); // the last dictation was for the editor
    run(state.cancel());
    text.foreground = 0x3003;
    run(state.openSettings(1));
    journal.clear();
    run(state.insertText(QStringLiteral("из журнала")));
    EXPECT_EQ(journal.matching("text.restoreFocus"), QStringList{"text.restoreFocus(12291)"});
}

// Once the stop is sent the engine recognises what it heard whether or not it has said so yet.
class CancelAfterStop : public AppStateTest, public testing::WithParamInterface<bool> {};

// The result of a cancelled dictation still arrives and has to be dropped by the state: no
// insertion, no window and no last text. The parameter says whether the engine had reported
// transcribing before the cancel.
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
    // A wrongly started delivery would run over later turns of the event loop, so it gets time to
    // show itself before the journal is checked.
    QTest::qWait(50);
    EXPECT_TRUE(journal.calls.isEmpty()) << journal.calls.join(", ").toStdString();
    EXPECT_EQ(state.lastText(), "");
    // Checked for this moment alone: while the engine still reports recording, a cancel does send
    // a command, as CancelAndFinish shows.
    if (engineSaidTranscribing) {
        EXPECT_TRUE(sent().empty()) << "nothing to cancel on the wire: the engine stores the text";
    }

    // The next dictation is delivered as usual.
    run(state.onHotkey());
    // The dropping must apply to the one cancelled result. If it outlived that, this paste would
    // never come and the wait would time out.
    feedState("recording");
    feed({{"event", "result"}, {"text", "надо"}});
    ASSERT_TRUE(test::waitUntil([&] { return !journal.matching("text.paste").isEmpty(); }));
}

INSTANTIATE_TEST_SUITE_P(Moments, CancelAfterStop, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WhileTranscribing" : "BeforeTheEngineSaidSo";
                         });

// A cancel the engine honoured leaves no result to drop: the next recording's is delivered.
TEST_F(AppStateTest, ACancelledRecordingDropsNothingOfTheNext) {
    // No stop is sent before this cancel, which is the difference from CancelAfterStop: idle comes
    // without a result. Were one still expected, the next dictation's text would be taken for it
    // and lost.
    feedState("idle");
    run(state.onHotkey());
    feedState("recording");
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
    state.shutDown();
    journal.clear();
    feed({{"event", "result"}, {"text", "поздно"}});
    feedState("idle");
    QTest::qWait(50);
    EXPECT_TRUE(journal.matching("text.").isEmpty()) << journal.calls.join(", ").toStdString();
    EXPECT_TRUE(journal.matching("window.show").isEmpty());
    // Requests from the user are refused after the shutdown too, not just late engine events.
    run(state.showLast());
    run(state.openSettings());
    EXPECT_TRUE(journal.matching("window.show").isEmpty());
}

// Sets up four waits at once (update check, model switch, download, last text), then ends the
// engine. Its answers can no longer come, so each wait has to be dropped or the interface would
// stay busy for good.
TEST_F(AppStateTest, NothingWaitsOnAnEngineThatIsGoneOrAnAnswerThatCantBeRead) {
    feedState("idle");
    state.checkUpdates();
    state.switchModel(QStringLiteral("big"));
    feed({{"event", "progress"}, {"model", "big"}, {"done", 5}, {"total", 10}});
    run(state.showLast());
    ASSERT_TRUE(state.showLastPending());
    feed({{"event", "engine_exit"}, {"code", 1}});
    EXPECT_FALSE(state.checkingUpdates());
    EXPECT_EQ(state.downloadProgress(), std::nullopt);
    EXPECT_EQ(state.pendingModel(), std::nullopt);
    EXPECT_FALSE(state.showLastPending());

    // A history answer that isn't a list ends the wait; a later good one opened by the
    // settings does not turn them into the review panel.
    run(state.showLast());
    ASSERT_TRUE(state.showLastPending());
    feed({{"event", "history"}, {"entries", "oops"}});
    EXPECT_FALSE(state.showLastPending());
    // Opening the settings asks for the history as well, so the answer fed next is theirs. A
    // `showLast` still pending from before would take it as its cue and replace the settings.
    run(state.openSettings(1));
    feed({{"event", "history"}, {"entries", {{{"text", "старое"}}}}});
    QTest::qWait(50);
    EXPECT_EQ(state.panelMode(), PanelMode::settings);
}

// `restore_clipboard` governs automatic delivery alone: it is off here, yet a paste asked for by
// hand still ends in "restore".
TEST_F(AppStateTest, InsertingByHandAlwaysRestoresTheClipboard) {
    feed({{"event", "config"}, {"config", {{"restore_clipboard", false}, {"auto_insert", false}}}});
    feedState("idle");
    run(state.onHotkey());
    feed({{"event", "result"}, {"text", "текст"}});
    journal.clear();
    run(state.insertLast());
    EXPECT_EQ(journal.calls,
              (QStringList{"window.hide", "text.restoreFocus(4097)", "text.paste(текст,restore)"}));

    journal.clear();
    text.focusSucceeds = false;
    // The panel is already hidden, so there is no window.hide this time. When the focus can't be
    // given back the text goes to the clipboard, but with no review panel and no notice, unlike an
    // automatic delivery.
    run(state.insertText(QStringLiteral("из журнала")));
    EXPECT_EQ(journal.calls,
              (QStringList{"text.restoreFocus(4097)", "text.clipboardSet(из журнала)"}));
    EXPECT_FALSE(state.panelVisible());
    EXPECT_EQ(state.notice(), std::nullopt);

    journal.clear();
    // Text of nothing but spaces and line breaks ends the call before any service is touched.
    run(state.insertText(QStringLiteral(" \n ")));
    EXPECT_TRUE(journal.calls.isEmpty());
}

// Looks for text in order: the last result, the newest history entry, then a request to the engine
// with the panel held back until the answer. An empty answer still opens the panel, with a notice,
// so the request does not seem ignored.
TEST_F(AppStateTest, ShowLastUsesTheTextOrTheHistory) {
    feedState("idle");
    // Nothing in memory and no history: ask the engine, show when it answers.
    run(state.showLast());
    EXPECT_TRUE(state.showLastPending());
    EXPECT_FALSE(state.panelVisible());
    EXPECT_EQ(sent(), std::vector<std::string>{kHistory});
    feed({{"event", "history"}, {"entries", Json::array()}});
    ASSERT_TRUE(test::waitUntil([&] { return state.panelVisible(); }));
    EXPECT_FALSE(state.showLastPending());
    EXPECT_EQ(state.panelMode(), PanelMode::review);
    EXPECT_EQ(state.notice(), QStringLiteral("Журнал пуст — пока ничего не надиктовано"));

    // A blank first entry counts as no text.
    run(state.closeSettings());
    // Just the first entry is considered: "older" is there and has text, yet the engine is asked
    // again instead of showing an entry that is not the latest.
    feed({{"event", "history"}, {"entries", {{{"text", "  "}}, {{"text", "older"}}}}});
    run(state.showLast());
    EXPECT_EQ(sent(), std::vector<std::string>{kHistory});
    feed({{"event", "history"}, {"entries", {{{"text", "свежий"}}}}});
    ASSERT_TRUE(test::waitUntil([&] { return state.panelVisible(); }));
    EXPECT_EQ(state.lastText(), "свежий");
    EXPECT_EQ(state.notice(), std::nullopt);

    // With history in memory it shows at once.
    run(state.closeSettings());
    // A silent result leaves the last text empty, so `showLast` falls back to the history. The
    // speed figure belongs to a dictation and not to an old entry, hence 0.
    feed({{"event", "result"}, {"text", ""}, {"reason", "silence"}});
    run(state.showLast());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(state.panelVisible());
    EXPECT_EQ(state.lastText(), "свежий");
    EXPECT_EQ(state.realtime(), 0);

    // During a recording the request is ignored, so the review panel cannot cover a dictation in
    // progress.
    feedState("recording");
    run(state.closeSettings());
    run(state.showLast());
    EXPECT_FALSE(state.panelVisible());
}

// --- the window -----------------------------------------------------------------------------

TEST_F(AppStateTest, PlacesTheDictationPanelOnTheDisplayUnderTheCursor) {
    displays.all = {{QSizeF(1920, 1080), QPointF(0, 0), QSizeF(1920, 1040)},
                    {QSizeF(1920, 1080), QPointF(1920, 0), QSizeF(1920, 1040)}};
    // x = 2500 lies on the second display, which spans 1920 to 3840.
    displays.cursorAt = QPointF(2500, 500);
    feedState("idle");
    run(state.onHotkey());
    // Centred across the second display: 1920 + (1920 - 608) / 2 = 2576. The height is worked out
    // from the 1040 of the display's second size: 1040 - 244 leaves 796 free, and 218.9 is 0.275
    // of that, above the middle at 398.
    EXPECT_EQ(window.currentPosition, QPointF(2576, 218.9));
    EXPECT_EQ(window.currentSize, AppState::kDictationSize);
    EXPECT_EQ(journal.matching("window.setSize"), QStringList{"window.setSize(608,244)"});

    // A saved position wins over the cursor's display; the review window is centred.
    feed({{"event", "config"}, {"config", {{"panel_x", 100}, {"panel_y", 50.5}}}});
    feedState("idle");
    run(state.onHotkey());
    EXPECT_EQ(window.currentPosition, QPointF(100, 50.5));
    feed({{"event", "history"}, {"entries", {{{"text", "t"}}}}});
    run(state.showLast());
    // The saved position is for the dictation panel alone. The review window goes to the middle of
    // the cursor's display, at 2530, 300.
    EXPECT_EQ(window.currentPosition, QPointF(1920 + (1920 - 700) / 2.0, (1040 - 440) / 2.0));

    // A cursor outside every display means the primary one.
    displays.cursorAt = QPointF(-5000, -5000);
    run(state.openSettings());
    // With the primary display as the fallback this comes to 500, 190.
    EXPECT_EQ(window.currentPosition, QPointF((1920 - 920) / 2.0, (1040 - 660) / 2.0));
}

// A dragged position is stored only if the window has about the size of the dictation panel; a
// window caught at another size would give a misleading corner. 612×248 is 4 off in each direction
// and accepted, while 613.7 is 5.7 off and refused.
TEST_F(AppStateTest, RemembersADraggedDictationPanel) {
    UiLog::start(folder.root());
    feedState("idle");
    run(state.onHotkey());
    sent();

    window.currentPosition = QPointF(300, 200);
    window.currentSize = QSizeF(612, 248);
    run(state.rememberPanelPosition());
    EXPECT_EQ(state.config()["panel_x"], 300.0);
    EXPECT_EQ(sent(), std::vector<std::string>{
                          R"({"cmd":"config","patch":{"panel_x":300.0,"panel_y":200.0}})"});

    run(state.rememberPanelPosition()); // the same place: nothing to send
    window.currentSize = QSizeF(613.7, 244);
    run(state.rememberPanelPosition());
    EXPECT_TRUE(sent().empty());
    // The refusal is logged with the size cut to whole numbers, so 613.7 reads as 613.
    EXPECT_EQ(uiLog().last(),
              QStringLiteral("позицию не сохраняю: размер окна 613×244, ждали 608×244"));

    window.currentSize = AppState::kDictationSize;
    feed({{"event", "history"}, {"entries", {{{"text", "t"}}}}});
    run(state.showLast());
    // Counted after the review panel is shown, since showing writes a line of its own. The size is
    // right again here, so it is the panel's mode that makes the next call do nothing, without a
    // log line.
    const int lines = uiLog().size();
    window.currentPosition = QPointF(1, 1);
    run(state.rememberPanelPosition());
    EXPECT_TRUE(sent().empty()) << "the review window is never remembered";
    EXPECT_EQ(uiLog().size(), lines);

    QSignalSpy changes(&state, &AppState::changed);
    // Null tells the engine to forget the keys, while the local copy loses them at once. The next
    // dictation panel is then placed by the cursor's display again.
    state.resetPanelPosition();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(state.config().contains("panel_x"));
    EXPECT_EQ(sent(), std::vector<std::string>{
                          R"({"cmd":"config","patch":{"panel_x":null,"panel_y":null}})"});
}

TEST_F(AppStateTest, ShowingAndHidingAreLogged) {
    UiLog::start(folder.root());
    feedState("idle");
    run(state.onHotkey());
    feed({{"event", "result"}, {"text", "x"}});
    // Five lines means up to and including the review panel: log opened, engine started, dictation
    // shown, hidden, review shown. Closing sooner would race with the delivery that is still going
    // to show it.
    ASSERT_TRUE(test::waitUntil([&] { return uiLog().size() >= 5; }));
    QSignalSpy changes(&state, &AppState::changed);
    run(state.closeSettings());
    run(state.closeSettings()); // already hidden: no line, no notification
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(uiLog(),
              (QStringList{"журнал интерфейса открыт",
                           "движок запущен: Python, " + folder.root() + "/engine.py",
                           "панель показана: dictation, 608×244, фокус=да", "панель скрыта",
                           "панель показана: review, 700×440, фокус=нет", "панель скрыта"}));
}

// The recording is cancelled before the models, the devices and the history are asked for, and the
// test fixes that order. The settings also replace the dictation panel and take their own window
// size.
TEST_F(AppStateTest, OpeningTheSettingsCancelsARecordingAndAsksForFreshData) {
    feedState("idle");
    run(state.onHotkey());
    feedState("recording");
    sent();
    journal.clear();
    run(state.openSettings(1));
    EXPECT_EQ(state.settingsSection(), 1);
    EXPECT_EQ(state.panelMode(), PanelMode::settings);
    EXPECT_EQ(window.currentSize, AppState::kSettingsSize);
    EXPECT_EQ(sent(), (std::vector<std::string>{R"({"cmd":"record_cancel"})",
                                                R"({"cmd":"models","check":false})",
                                                R"({"cmd":"devices"})", kHistory}));
    run(state.closeSettings());
    EXPECT_EQ(state.panelMode(), PanelMode::settings) << "kept until the next show";
}

} // namespace
} // namespace voxate
