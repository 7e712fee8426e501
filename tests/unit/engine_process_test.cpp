// The engine program through its standard streams, driven by the real engine link.

#include "engine/engine_client.h"
#include "engine/engine_records.h"
#include "support/test_support.h"

#include <QCoroTask>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace voxate {
namespace {

using namespace std::chrono_literals;
using test::EngineFolder;
using test::EventLog;

// What the demo engine hears unless a test gives it another text. A result holds it bare as raw
// and, with the default options, with a space after it as text.
const std::string kDemoPhrase = "Привет! Это пробная диктовка Воксаты.";

// Lists the state names in order of arrival. waitForState keeps an index into this list, so
// nothing may be filtered out or reordered here.
std::vector<std::string> states(const EventLog& log) {
    std::vector<std::string> out;
    for (const Json& event : log.ofKind("state"))
        out.push_back(event["state"]);
    return out;
}

// One engine folder that outlives restarts of the engine in it.
class EngineProcess : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. A child process takes over the environment
    // when it is started, so these must be set before any start().
    static void SetUpTestSuite() {
        qputenv("VOXATE_ENGINE_SPEED", "0.1");
        qputenv("VOXATE_ENGINE_DEMO", "1");
    }

    // Starts the engine and waits until it is ready to dictate.
    void start() {
        _events = std::make_unique<EngineEvents>();
        _client = std::make_unique<EngineClient>(*_events, folder.places());
        // The log has to listen before the engine starts, or the greeting and the first states
        // could go by unrecorded.
        log = std::make_unique<EventLog>(*_events);
        // The new log is empty, so an index into the old one would skip the states of this run.
        _statesSeen = 0;
        // waitFor keeps the event loop turning until the coroutine is done. An ASSERT leaves its
        // function by a plain return, which is why start() returns void.
        ASSERT_TRUE(QCoro::waitFor(_client->start()));
        ASSERT_TRUE(waitForState("idle"));
    }
    // The folder stays, while the client and the log are new. After this the log holds events of
    // the new run alone, so what a test then reads shows what was kept on disk.
    void restart() {
        stop();
        start();
    }
    void stop() {
        // TearDown comes here too, so a test that never started an engine has no client, and one
        // that has stopped its engine stops it a second time.
        if (_client)
            QCoro::waitFor(_client->stop());
    }
    void TearDown() override { stop(); }

    // Valid after start(), which makes the client; before that there is nothing to refer to.
    EngineClient& engine() { return *_client; }

    // Waits for a state event with `state` after those already seen.
    bool waitForState(const std::string& state, std::chrono::milliseconds timeout = 10s) {
        // The search begins after the last state that was waited for. Once start() has taken
        // loading and idle, a wait for idle needs a further idle event and is not met by the old
        // one.
        const std::size_t seen = _statesSeen;
        const bool found = test::waitUntil(
            [&] {
                // Read afresh at each try, because events arrive while the wait runs the event
                // loop.
                const std::vector<std::string> all = states(*log);
                for (std::size_t i = seen; i < all.size(); ++i)
                    if (all[i] == state) {
                        // Moves past the match and whatever came before it: a wait for idle after
                        // recording also skips transcribing. When the time runs out the index
                        // stays where it was.
                        _statesSeen = i + 1;
                        return true;
                    }
                return false;
            },
            timeout);
        return found;
    }

    // Records for about `seconds`, then stops and returns the result.
    Json dictate(std::chrono::milliseconds length) {
        engine().recordStart();
        // The length is counted from the moment the engine reports recording, not from the
        // request. EXPECT is used because an ASSERT cannot stand in a function that returns a
        // value.
        EXPECT_TRUE(waitForState("recording"));
        // Waits with the event loop running, so that level events are taken in meanwhile; a plain
        // sleep would hold them up.
        QTest::qWait(static_cast<int>(length.count()));
        engine().recordStop();
        const Json result = log->next("result");
        // Takes the closing idle as well, so that the next wait for a state starts after this
        // dictation.
        EXPECT_TRUE(waitForState("idle"));
        return result;
    }

    // Reads the file itself, so a test can tell what was stored from what the engine reported.
    Json config() {
        return Json::parse(folder.read(QStringLiteral("userdata/config.json")).toStdString());
    }

    // Declared first and so destroyed last: the folder outlasts the client whose engine runs in
    // it.
    EngineFolder folder;
    std::unique_ptr<EventLog> log;

private:
    // The client is given a reference to this, so it is declared before the client and goes after
    // it.
    std::unique_ptr<EngineEvents> _events;
    std::unique_ptr<EngineClient> _client;
    std::size_t _statesSeen = 0;
};

TEST_F(EngineProcess, GreetsWithItsConfigurationThenLoadsAndBecomesIdle) {
    start();
    const std::vector<Json>& all = log->all();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front()["event"], "hello");
    EXPECT_TRUE(all.front()["config"].is_object());
    // The whole list is compared, so a repeated or an additional state fails as well.
    EXPECT_EQ(states(*log), (std::vector<std::string>{"loading", "idle"}));
    const Json idle = log->ofKind("state").back();
    EXPECT_EQ(idle["model"], "demo");
    EXPECT_EQ(idle["device"], "cpu");
    // Its diagnostics go to standard error; standard output carries events only.
    for (const QString& entry : engine().log())
        EXPECT_FALSE(entry.startsWith("stdout: ")) << entry.toStdString();
}

TEST_F(EngineProcess, ADictationReportsLevelsThenOneResultAndStoresIt) {
    start();
    const Json result = dictate(800ms);
    EXPECT_EQ(states(*log),
              (std::vector<std::string>{"loading", "idle", "recording", "transcribing", "idle"}));
    EXPECT_EQ(result["text"], kDemoPhrase + " ");
    EXPECT_EQ(result["raw"], kDemoPhrase);
    EXPECT_GT(result["realtime"].get<double>(), 0);
    EXPECT_EQ(log->ofKind("result").size(), 1u);

    const std::vector<Json> levels = log->ofKind("level");
    // 800 ms at about 30 a second makes some 24 events; asking for 10 leaves room for a slow
    // machine.
    ASSERT_GE(levels.size(), 10u) << "about 30 a second";
    // Below any real time, so a first level at 0 seconds passes. After that the time may stand
    // still but not run back.
    double lastSeconds = -1;
    for (const Json& level : levels) {
        EXPECT_GE(level["level"].get<double>(), 0);
        EXPECT_LE(level["level"].get<double>(), 1);
        EXPECT_GE(level["seconds"].get<double>(), lastSeconds);
        lastSeconds = level["seconds"];
    }

    engine().requestHistory();
    const Json history = log->next("history");
    EXPECT_EQ(history["total"], 1);
    ASSERT_EQ(history["entries"].size(), 1u);
    const HistoryEntry entry = HistoryEntry::from(history["entries"][0]);
    EXPECT_EQ(entry.text, kDemoPhrase + " ");
    // Rules out a zero and a time counted from the engine's start.
    EXPECT_GT(entry.at, 1700000000);
    // Well under the 800 ms recorded, to allow for delays in starting and stopping.
    EXPECT_GT(entry.audioSec, 0.5);
}

TEST_F(EngineProcess, ATooShortRecordingGivesNoTextAndNoHistory) {
    start();
    // Stopping at once still brings a result event, empty and with a reason. dictate() waits for
    // that event after each stop.
    const Json result = dictate(0ms);
    EXPECT_EQ(result["text"], "");
    EXPECT_EQ(result["reason"], "too_short");
    engine().requestHistory();
    EXPECT_EQ(log->next("history")["total"], 0);
}

TEST_F(EngineProcess, ACancelledRecordingGivesNoResult) {
    start();
    engine().recordStart();
    ASSERT_TRUE(waitForState("recording"));
    engine().recordCancel();
    // This idle must come after the recording state; the one from start() is already behind the
    // index.
    ASSERT_TRUE(waitForState("idle"));
    engine().requestDevices(); // a round trip, so that a stray result would have arrived
    log->next("devices");
    EXPECT_TRUE(log->ofKind("result").empty());
}

TEST_F(EngineProcess, TheTextFollowsTheDeliveryOptions) {
    folder.write(QStringLiteral("heard.txt"), "запятая вот и всё точка");
    start();
    // A braced list of pairs that begin with strings becomes a JSON object, so the replacements
    // are an object from spoken word to sign.
    engine().patchConfig(Json{{"demo_text_file", (folder.root() + "/heard.txt").toStdString()},
                              {"replacements", {{"запятая", ","}, {"точка", "."}}},
                              {"capitalize_first", true},
                              {"trailing_space", false}});
    // The reply shows that the patch is in force; a dictation begun earlier might still use the
    // old options.
    log->next("config");
    // The replacements give ", вот и всё .", then the first letter past the comma is made a
    // capital, and no space is added at the end.
    EXPECT_EQ(dictate(700ms)["text"], ", Вот и всё .");

    // Rewritten while the engine runs: the file is read again for the next dictation. Blank text
    // counts as silence, a different reason from a recording that is too short.
    folder.write(QStringLiteral("heard.txt"), "  \n");
    const Json silence = dictate(700ms);
    EXPECT_EQ(silence["text"], "");
    EXPECT_EQ(silence["reason"], "silence");
}

TEST_F(EngineProcess, ConfigPatchesPersistInOrderAndNullRemovesAKey) {
    start();
    engine().patchConfig(
        Json{{"theme", "light"}, {"panel_x", 10}, {"panel_y", 20}, {"scheme", "ocean"}});
    engine().patchConfig(
        Json{{"panel_x", nullptr}, {"panel_y", nullptr}, {"theme", "dark"}, {"input_device", 1}});
    // Both patches are sent without waiting, so the second reply is the one to check. The dump
    // also fixes the order of keys: theme keeps its place when changed, the two null keys go, and
    // input_device comes last.
    EXPECT_EQ(log->waitFor("config", 2)["config"].dump(),
              R"({"theme":"dark","scheme":"ocean","input_device":1})");
    EXPECT_EQ(config().dump(), R"({"theme":"dark","scheme":"ocean","input_device":1})");

    restart();
    EXPECT_EQ(log->waitFor("hello")["config"].dump(),
              R"({"theme":"dark","scheme":"ocean","input_device":1})");
}

TEST_F(EngineProcess, SwitchesToAKnownModelDownloadingItFirst) {
    // Made before the engine starts and kept to the end of the test, so that a server answers for
    // as long as the test needs it.
    const test::ModelServer mirror;
    start();
    engine().patchConfig(Json{{"model", "demo-multi"}});
    ASSERT_TRUE(waitForState("loading"));
    ASSERT_TRUE(waitForState("idle"));
    EXPECT_EQ(log->ofKind("state").back()["model"], "demo-multi");
    EXPECT_FALSE(log->ofKind("progress").empty());
    EXPECT_EQ(log->waitFor("downloaded")["model"], "demo-multi");

    engine().requestModels();
    const Json models = log->next("models");
    EXPECT_EQ(models["active"], "demo-multi");
    for (const Json& entry : models["models"]) {
        if (entry["id"] == "demo-multi") {
            EXPECT_TRUE(ModelEntry::from(entry).installed);
        }
    }

    restart();
    // start() has waited for idle, so the last state here names the model that was loaded after
    // the restart.
    EXPECT_EQ(log->ofKind("state").back()["model"], "demo-multi") << "the choice persists";
}

TEST_F(EngineProcess, AnUnknownModelIsALoadErrorAndIsNotStored) {
    start();
    engine().patchConfig(Json{{"model", "no-such-model"}});
    const Json error = log->next("error");
    EXPECT_EQ(error["where"], "load");
    EXPECT_TRUE(error["message"].is_string());
    // Storing the name would make the next start try the same missing model again.
    EXPECT_FALSE(config().contains("model"));
}

TEST_F(EngineProcess, TheCatalogueDownloadsDeletionsAndUpdates) {
    const test::ModelServer mirror;
    start();
    engine().requestModels();
    const Json models = log->next("models");
    std::vector<ModelEntry> catalogue;
    for (const Json& entry : objectList(models, "models"))
        catalogue.push_back(ModelEntry::from(entry));
    ASSERT_EQ(catalogue.size(), 4u) << "the mirror's three and the demo";
    // The range stops one short of the end, because the demo comes last and is neither downloaded
    // nor missing.
    EXPECT_TRUE(std::all_of(catalogue.begin(), catalogue.end() - 1,
                            [](const auto& m) { return m.remoteSize > 0 && !m.installed; }));
    EXPECT_EQ(catalogue.back().id, "demo");

    engine().download(QStringLiteral("demo-light"));
    EXPECT_EQ(log->next("downloaded")["model"], "demo-light");
    const std::vector<Json> progress = log->ofKind("progress");
    // At least two events, so that progress is reported on the way and not just once at the end.
    ASSERT_GE(progress.size(), 2u);
    const DownloadProgress last = DownloadProgress::from(progress.back());
    EXPECT_EQ(last.model, "demo-light");
    EXPECT_EQ(last.done, last.total);
    EXPECT_EQ(last.total, 3'200'000);
    engine().checkUpdates();
    EXPECT_TRUE(stringList(log->next("updates"), "updates").empty());

    // A new release in the catalogue is an update for the model on disk.
    mirror.setRevision("demo-light", 3);
    engine().checkUpdates();
    EXPECT_EQ(stringList(log->next("updates"), "updates"), std::vector<std::string>{"demo-light"});

    engine().deleteModel(QStringLiteral("demo-light"));
    EXPECT_EQ(log->next("deleted")["model"], "demo-light");
    // The demo is the model loaded at present, so the request is answered with an error and not
    // with a deletion.
    engine().deleteModel(QStringLiteral("demo"));
    EXPECT_EQ(log->next("error")["where"], "delete") << "the model in use stays";
    engine().download(QStringLiteral("no-such-model"));
    EXPECT_EQ(log->next("error")["where"], "download");
}

TEST_F(EngineProcess, DevicesAndHistoryWithLimitTotalAndClearing) {
    start();
    engine().requestDevices();
    std::vector<DeviceEntry> devices;
    for (const Json& entry : objectList(log->next("devices"), "devices"))
        devices.push_back(DeviceEntry::from(entry));
    ASSERT_GE(devices.size(), 1u);
    EXPECT_TRUE(devices.front().index.has_value());
    // Exactly one default: none would leave the user without a choice, and two would contradict
    // each other.
    EXPECT_EQ(
        std::count_if(devices.begin(), devices.end(), [](const auto& d) { return d.isDefault; }),
        1);

    for (int i = 0; i < 3; ++i)
        dictate(600ms);
    // The limit cuts the entries and not the total: of three stored dictations two are returned,
    // while the total stays 3.
    engine().requestHistory(2);
    const Json history = log->next("history");
    EXPECT_EQ(history["total"], 3);
    ASSERT_EQ(history["entries"].size(), 2u);
    EXPECT_GE(HistoryEntry::from(history["entries"][0]).at,
              HistoryEntry::from(history["entries"][1]).at)
        << "newest first";

    engine().send("history_clear");
    engine().requestHistory();
    // Clearing brings a history event of its own, and the request after it another. With one
    // already in the log, the third is the answer to wait for.
    const Json cleared =
        log->waitFor("history", static_cast<int>(log->ofKind("history").size()) + 2);
    EXPECT_EQ(cleared["total"], 0);
    EXPECT_TRUE(cleared["entries"].empty());
}

TEST_F(EngineProcess, QuitEndsItWithCodeZero) {
    start();
    // Stopped here by the test itself, so that the exit can be looked at while the client still
    // exists.
    QCoro::waitFor(engine().stop());
    EXPECT_EQ(log->waitFor("engine_exit")["code"], 0);
    // The prefix is the client's line for an engine that has ended; a stop that was asked for must
    // not leave it as the last entry.
    EXPECT_FALSE(engine().log().last().startsWith(QStringLiteral("движок завершился")));
}

// Bad input needs raw bytes on the engine's input, which the client never writes.
TEST(EngineProcessInput, SkipsMalformedCommandsAndEndsCleanlyAtEndOfInput) {
    qputenv("VOXATE_ENGINE_SPEED", "0.1");
    EngineFolder folder;
    QProcess engine;
    engine.setWorkingDirectory(folder.root());
    engine.start(folder.root() + "/voxate-engine", {});
    ASSERT_TRUE(engine.waitForStarted());
    // Each line is wrong in its own way: no JSON, no object, no command, a command or argument of
    // the wrong type, bytes that are no UTF-8, a blank line. The broken devices command has no
    // closing brace, so the count of one below also shows that it was skipped.
    engine.write("not json\n"
                 "[1,2,3]\n"
                 "{}\n"
                 "{\"cmd\":42}\n"
                 "{\"cmd\":\"no_such_command\"}\n"
                 "{\"cmd\":\"history\",\"limit\":\"many\"}\n"
                 "{\"cmd\":\"download\",\"model\":7}\n"
                 "{\"cmd\":\"config\",\"patch\":[1]}\n"
                 "\xff\xfe{\"cmd\":\"devices\"\n"
                 "\r\n"
                 "{\"cmd\":\"devices\"}\r\n");
    // The end of input is the only request to quit here. The commands already written must still
    // be answered before the engine exits.
    engine.closeWriteChannel();
    ASSERT_TRUE(engine.waitForFinished(10000));
    EXPECT_EQ(engine.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(engine.exitCode(), 0);

    std::vector<std::string> kinds;
    for (const QByteArray& line : engine.readAllStandardOutput().split('\n')) {
        // Splitting leaves an empty piece after the last newline.
        if (line.isEmpty())
            continue;
        // With exceptions off, bad JSON gives a value that is no object, so the check below fails
        // with the offending line in its message.
        const Json event = Json::parse(line.toStdString(), nullptr, false);
        ASSERT_TRUE(event.is_object()) << line.toStdString();
        kinds.push_back(event["event"]);
    }
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "devices"), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "history"), 1)
        << "a bad limit means the default";
    EXPECT_EQ(kinds.front(), "hello");
}

} // namespace
} // namespace voxate
