// The application state against recording fakes of the system services and a real engine
// process that answers every command with an echo, so the commands on the wire can be checked.
// Its parts have tests of their own: dictation_flow_test.cpp, panel_placement_test.cpp.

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
using test::AppStateTest;

// --- engine events --------------------------------------------------------------------------

TEST_F(AppStateTest, EveryEventNotifiesOnceWhateverItsKind) {
    QSignalSpy changes(&state, &AppState::changed);
    // An unknown kind, two payloads of the wrong type, one well-formed event and an object with no
    // kind at all.
    const std::vector<Json> events = {
        {{"event", "no_such_event"}},
        {{"event", "config"}, {"config", "not an object"}},
        {{"event", "level"}, {"level", 0.5}, {"seconds", 2}},
        {{"event", "models"}, {"models", "not a list"}},
        Json::object(),
    };
    for (const Json& event : events) {
        // Counted afresh for each event, so that a missing or doubled notification is pinned to
        // the event that caused it.
        const int before = static_cast<int>(changes.count());
        feed(event);
        EXPECT_EQ(changes.count(), before + 1) << event.dump();
    }
}

TEST_F(AppStateTest, ConfigurationSetsTheLookAndMissingThemeMeansDark) {
    feed({{"event", "hello"},
          {"config", {{"scheme", "ocean"}, {"theme", "light"}, {"auto_insert", false}}}});
    EXPECT_EQ(AppScheme::current().value(), AppScheme::byName("ocean"));
    EXPECT_TRUE(AppMode::light());
    EXPECT_FALSE(state.autoInsert());

    // A config event replaces the whole configuration instead of merging into it: theme and
    // auto_insert are absent here, so they fall back to dark and to true.
    feed({{"event", "config"}, {"config", {{"scheme", "nonsense"}}}});
    EXPECT_EQ(AppScheme::current().value(), AppScheme::byName("warm"));
    EXPECT_FALSE(AppMode::light());
    EXPECT_TRUE(state.autoInsert());

    // An array is no configuration, so the previous one stands. It still holds the scheme name as
    // it was sent, although the look fell back to warm.
    feed({{"event", "config"}, {"config", Json::array({1, 2})}});
    EXPECT_EQ(state.config(), (Json{{"scheme", "nonsense"}}));
}

TEST_F(AppStateTest, MembersOfTheWrongTypeChangeNothingElse) {
    feed(
        {{"event", "models"}, {"models", {{{"id", "a"}}, "junk", {{"id", "b"}}}}, {"active", "a"}});
    ASSERT_EQ(state.models().size(), 2u) << "non-object elements are skipped";
    // Values other than the defaults go in first, so that "unchanged" below can be told from
    // "reset".
    feed({{"event", "level"}, {"level", 0.7}, {"seconds", 3}});

    feed({{"event", "models"}, {"models", "a string"}, {"active", 5}});
    EXPECT_EQ(state.models().size(), 2u);
    EXPECT_EQ(state.activeModel(), "a");
    // Members are read one by one: the unreadable level leaves 0.7 in place while seconds still
    // moves from 3 to 4.
    feed({{"event", "level"}, {"level", "loud"}, {"seconds", 4}});
    EXPECT_EQ(state.level(), 0.7);
    EXPECT_EQ(state.seconds(), 4);
    // Here the entries are an object, not a list, and the event is dropped as a whole: the total
    // stays 0 in spite of the 9.
    feed({{"event", "history"}, {"entries", {{"text", "not a list"}}}, {"total", 9}});
    EXPECT_TRUE(state.history().empty());
    EXPECT_EQ(state.historyTotal(), 0);
    // None of the three members has a usable type, so the state stays at starting and the model at
    // "a".
    feed({{"event", "state"}, {"state", 7}, {"model", {1}}, {"device", nullptr}});
    EXPECT_EQ(state.engineState(), EngineState::starting);
    EXPECT_EQ(state.activeModel(), "a");
}

TEST_F(AppStateTest, StateEvents) {
    feedState("loading", "m1");
    EXPECT_EQ(state.engineState(), EngineState::loading);
    EXPECT_EQ(state.activeModel(), "m1");
    // The error and the level are there to be cleared: reaching idle must remove both.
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
    // The first call to sent() in this test, so it covers all the events above: following the
    // engine's states sends no command by itself.
    EXPECT_TRUE(sent().empty());
}

TEST_F(AppStateTest, ErrorsAndTheEnginesExit) {
    feedState("idle");
    feed({{"event", "progress"}, {"model", "m"}, {"done", 5}, {"total", 10}});
    state.checkUpdates();
    // A download error leaves the engine idle but ends what was waiting on the network: the
    // progress goes, and the update check stops without counting as done.
    feed({{"event", "error"}, {"where", "download"}, {"message", "нет сети"}});
    EXPECT_EQ(state.engineState(), EngineState::idle);
    EXPECT_EQ(state.errorMessage(), "нет сети");
    EXPECT_EQ(state.downloadProgress(), std::nullopt);
    EXPECT_FALSE(state.checkingUpdates());
    EXPECT_FALSE(state.updatesChecked());

    state.switchModel(QStringLiteral("big"));
    // A load error does change the state and gives up the pending model. With no message of its
    // own it also removes the text of the download error before it.
    feed({{"event", "error"}, {"where", "load"}});
    EXPECT_EQ(state.engineState(), EngineState::error);
    EXPECT_EQ(state.errorMessage(), std::nullopt);
    EXPECT_EQ(state.pendingModel(), std::nullopt);

    feed({{"event", "engine_exit"}, {"code", 3}, {"log", Json::array()}});
    EXPECT_EQ(state.engineState(), EngineState::error);
    EXPECT_EQ(state.errorMessage(),
              QStringLiteral("Движок завершился (код 3). Подробности — в журнале настроек."));
}

TEST_F(AppStateTest, ARecordingThatLostItsMicrophoneSaysWhyOnThePanel) {
    feedState("recording");
    feed({{"event", "error"},
          {"where", "record"},
          {"message", "Микрофон отключился во время записи"}});
    // Idle clears an ordinary error message, so the reason has to survive this step as a notice.
    // The panel then shows the result screen even though there is no text.
    feedState("idle");
    EXPECT_EQ(state.engineState(), EngineState::idle);
    EXPECT_EQ(state.notice(), QStringLiteral("Микрофон отключился во время записи"));
    EXPECT_TRUE(state.lastText().isEmpty());
    EXPECT_EQ(DictationPanel::screenFor(state), DictationScreen::result);

    // A blank message says nothing: the panel still says the recording broke off.
    feedState("recording");
    // Only spaces count as blank: a stock sentence takes the message's place in the notice.
    feed({{"event", "error"}, {"where", "record"}, {"message", "  "}});
    feedState("idle");
    EXPECT_EQ(state.notice(), QStringLiteral("Запись прервалась"));
    EXPECT_EQ(state.errorMessage(), std::nullopt);
}

TEST_F(AppStateTest, AModelSwitchEndsWithIdleOnTheNewModel) {
    feedState("idle", "small");
    // Called for its side effect: it moves the mark past the lines sent so far, so the check below
    // starts at the switch.
    sent();
    state.switchModel(QStringLiteral("big"));
    // The state's own copy of the configuration changes at once, before the engine has answered.
    EXPECT_EQ(state.config()["model"], "big");
    feedState("loading");
    // A byte count written as a floating-point number is read as a whole one, and the missing
    // total becomes 0.
    feed({{"event", "progress"}, {"model", "big"}, {"done", 1048576.0}});
    EXPECT_EQ(state.downloadProgress(), (DownloadProgress{"big", 1048576, 0}));
    // Idle alone does not finish a switch: the model it names must be the pending one, so a report
    // still naming the old model leaves the switch open.
    feedState("idle", "small"); // not yet the new model
    EXPECT_EQ(state.pendingModel(), QStringLiteral("big"));
    feedState("idle", "big");
    EXPECT_EQ(state.pendingModel(), std::nullopt);
    EXPECT_EQ(state.downloadProgress(), std::nullopt);
    // The catalogue is asked for after the switch has ended, not when it starts; the progress and
    // the idle on the old model sent nothing.
    EXPECT_EQ(sent(), (std::vector<std::string>{R"({"cmd":"config","patch":{"model":"big"}})",
                                                R"({"cmd":"models","check":false})"}));
    feedState("idle", "big");
    EXPECT_TRUE(sent().empty()) << "the catalogue is asked for once";
}

TEST_F(AppStateTest, AnUpdateCheckAndTheListsOfEvents) {
    QSignalSpy changes(&state, &AppState::changed);
    state.checkUpdates();
    EXPECT_TRUE(state.checkingUpdates());
    // The request notifies by itself, before any answer, so that the interface can show the check
    // running.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{R"({"cmd":"check_updates"})"});

    // "a" is listed twice on purpose, to show that a finished download removes one occurrence and
    // not all of them: a, b, a becomes b, a.
    feed({{"event", "updates"},
          {"models", {{{"id", "a"}}, {{"id", "b"}}}},
          {"updates", {"a", "b", "a"}}});
    EXPECT_TRUE(state.updatesChecked());
    EXPECT_FALSE(state.checkingUpdates());
    EXPECT_EQ(state.updates(), (std::vector<QString>{"a", "b", "a"}));
    feed({{"event", "downloaded"}, {"model", "a"}});
    EXPECT_EQ(state.updates(), (std::vector<QString>{"b", "a"})) << "the first occurrence goes";
    feed({{"event", "deleted"}, {"model", "b"}});
    EXPECT_EQ(state.updates(), (std::vector<QString>{"a"}));
    // Weights that came or went make the catalogue stale: it is asked for again each time.
    EXPECT_EQ(sent(), (std::vector<std::string>{R"({"cmd":"models","check":false})",
                                                R"({"cmd":"models","check":false})"}));
    // An updates event without its lists empties both, unlike a models event whose list has the
    // wrong type, which keeps the old one.
    feed({{"event", "updates"}});
    EXPECT_TRUE(state.updates().empty());
    EXPECT_TRUE(state.models().empty());

    // Without a total in the event, the number of entries stands in for it, here 3.
    feed({{"event", "history"}, {"entries", {{{"text", "a"}}, {{"text", "b"}}, {{"text", "c"}}}}});
    EXPECT_EQ(state.historyTotal(), 3);
    feed({{"event", "devices"}, {"devices", {{{"name", "mic"}, {"index", 0}}}}});
    EXPECT_EQ(state.devices().size(), 1u);
}

TEST_F(AppStateTest, SettingsWriteThroughAsPatches) {
    QSignalSpy changes(&state, &AppState::changed);
    // Null is a value to be stored and sent, not a removal: the key must still be present
    // afterwards.
    state.setConfig("input_device", nullptr);
    state.setConfig("insert_mode", "type");
    state.setScheme(AppScheme::byName("plum"));
    state.setLightTheme(true);
    state.clearHistory();
    // Five calls but four notifications: clearing the history only sends its command, while the
    // settings change at once.
    EXPECT_EQ(changes.count(), 4);
    EXPECT_TRUE(state.config().contains("input_device"));
    EXPECT_TRUE(state.typeMode());
    EXPECT_EQ(AppScheme::current().value(), AppScheme::byName("plum"));
    EXPECT_TRUE(AppMode::light());
    // One patch per setting, holding just the key that changed, in the order of the calls.
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          R"({"cmd":"config","patch":{"input_device":null}})",
                          R"({"cmd":"config","patch":{"insert_mode":"type"}})",
                          R"({"cmd":"config","patch":{"scheme":"plum"}})",
                          R"({"cmd":"config","patch":{"theme":"light"}})",
                          R"({"cmd":"history_clear"})",
                      }));
    state.setLightTheme(false);
    state.setScheme(AppScheme::byName("warm"));
}

TEST_F(AppStateTest, ACopyIsMarkedFor1400MillisecondsAfterTheLastCopy) {
    // Blank text neither reaches the clipboard nor earns a mark.
    state.copyText(QStringLiteral("   "), QStringLiteral("blank"));
    EXPECT_EQ(text.clipboard, std::nullopt);
    EXPECT_FALSE(state.copied(QStringLiteral("blank")));

    QElapsedTimer clock;
    state.copyText(QStringLiteral("первый"), QStringLiteral("a"));
    // Long enough to catch a timer left over from the first copy: it would end the second mark
    // after about 400 ms instead of 1400.
    QTest::qWait(1000);
    state.copyText(QStringLiteral("второй"), QStringLiteral("b"));
    clock.start();
    EXPECT_EQ(text.clipboard, QStringLiteral("второй"));
    // There is one mark at a time, so the second copy takes it away from the first.
    EXPECT_FALSE(state.copied(QStringLiteral("a")));
    EXPECT_TRUE(state.copied(QStringLiteral("b")));
    ASSERT_TRUE(test::waitUntil([&] { return !state.copied(QStringLiteral("b")); }, 3s));
    // The clock starts just after the copy and so reads slightly short; the 5 ms allow for that
    // and for the timer's own tolerance.
    EXPECT_GE(clock.elapsed(), AppState::kCopiedMarkMs - 5);
}

TEST_F(AppStateTest, NothingWaitsOnAnEngineThatIsGoneOrAnAnswerThatCantBeRead) {
    feedState("idle");
    state.checkUpdates();
    state.switchModel(QStringLiteral("big"));
    feed({{"event", "progress"}, {"model", "big"}, {"done", 5}, {"total", 10}});
    // The call returns while its answer is still outstanding. The engine only echoes, so the wait
    // stays open until the test feeds an event that ends it.
    run(state.showLast());
    ASSERT_TRUE(state.showLastPending());
    // The exit must end all four waits opened above: the update check, the download, the model
    // switch and the request for the last text.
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
    // Opening the settings asks for the history too, so the good answer fed next belongs to them
    // and not to the abandoned request.
    run(state.openSettings(1));
    feed({{"event", "history"}, {"entries", {{{"text", "старое"}}}}});
    // Lets the event loop run for a moment, so that a late change of panel would show before the
    // check that none came.
    QTest::qWait(50);
    EXPECT_EQ(state.panelMode(), PanelMode::settings);
}

// --- the settings window ---------------------------------------------------------------------

const std::string kHistory = R"({"cmd":"history","limit":200})";

TEST_F(AppStateTest, OpeningTheSettingsCancelsARecordingAndAsksForFreshData) {
    feedState("idle");
    run(state.onHotkey());
    // The echoing engine reports no states of its own, so the test announces the recording that
    // the hotkey asked for.
    feedState("recording");
    // Discards the commands sent so far; what follows is then due to opening the settings alone.
    sent();
    journal.clear();
    run(state.openSettings(1));
    EXPECT_EQ(state.settingsSection(), 1);
    EXPECT_EQ(state.panelMode(), PanelMode::settings);
    EXPECT_EQ(window.currentSize, AppState::kSettingsSize);
    // The recording is cancelled before the three requests for fresh data go out, and the
    // comparison holds that order fixed.
    EXPECT_EQ(sent(), (std::vector<std::string>{R"({"cmd":"record_cancel"})",
                                                R"({"cmd":"models","check":false})",
                                                R"({"cmd":"devices"})", kHistory}));
    run(state.closeSettings());
    EXPECT_EQ(state.panelMode(), PanelMode::settings) << "kept until the next show";
}

} // namespace
} // namespace voxate
