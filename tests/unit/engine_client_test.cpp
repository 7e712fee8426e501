// The engine link against real child processes: scripted engines that print what a test needs.

#include "engine/engine_client.h"
#include "support/test_support.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

namespace voxate {
namespace {

using namespace std::chrono_literals;
using test::EngineFolder;
using test::EventLog;
using test::waitUntil;

// Both the error event and the client's log are compared with this text word for word, so a change
// of wording in the client has to be repeated here.
const QString kNotFound =
    QStringLiteral("Не найдена папка движка: рядом должны лежать voxate-engine или engine.py и "
                   "python (папка runtime или .venv)");

// A scripted engine with its client, started.
class ScriptedEngine {
public:
    // The log is attached to the events before start() runs, so even the first event of a quick
    // engine is caught. script.json is written before the start as well, because the engine needs
    // its steps as soon as it runs. A failed start is kept in a field, since gtest's ASSERT macros
    // can't be used in a constructor.
    explicit ScriptedEngine(const Json& steps)
        : folder("scripted_engine.py")
        , client(events, folder.places())
        , log(events) {
        folder.write(QStringLiteral("script.json"), QByteArray::fromStdString(steps.dump()));
        started = QCoro::waitFor(client.start());
    }
    // Waits for the engine to end by itself; returns its exit event.
    Json exit() { return log.waitFor("engine_exit"); }

    // The order of these members matters. The client is built from the folder's places and from
    // events, so both must come first. Destruction runs in reverse, so the folder and the events
    // outlive the client.
    EngineFolder folder;
    EngineEvents events;
    EngineClient client;
    EventLog log;
    bool started = false;
};

// Each helper builds one step of the script as a JSON object, and the tests join the steps with
// Json::array. Steps without a helper, such as err_lines or big, are written out as objects in the
// tests.
Json out(const std::string& text) { return {{"out", text}}; }
// Hex carries bytes that are not valid UTF-8. In a plain string they would make dump() throw while
// the script is being written.
Json outHex(const std::string& hex) { return {{"out_hex", hex}}; }
Json err(const std::string& text) { return {{"err", text}}; }
Json pause(double seconds) { return {{"sleep", seconds}}; }
Json quitWith(int code) { return {{"exit", code}}; }
Json echo() { return {{"echo", true}}; }

TEST(EngineClientStart, WithoutAnEngineFolderReportsAStartupError) {
    QTemporaryDir empty;
    EngineEvents events;
    // Two places are searched and neither holds an engine; the first does not even exist on disk.
    EngineClient client(events, {empty.path() + "/bin", empty.path()});
    EventLog log(events);

    EXPECT_FALSE(QCoro::waitFor(client.start()));
    const Json error = log.waitFor("error");
    // The whole object is compared, so an extra or missing field fails too.
    EXPECT_EQ(
        error,
        (Json{{"event", "error"}, {"where", "startup"}, {"message", kNotFound.toStdString()}}));
    EXPECT_EQ(client.log(), QStringList{kNotFound});
    EXPECT_EQ(client.root(), std::nullopt);
    EXPECT_FALSE(client.running());
}

TEST(EngineClientStart, AnInterpreterThatCannotRunIsASpawnFailure) {
    QTemporaryDir dir;
    // With engine.py and runtime/bin/python3 in place the folder search succeeds, which moves the
    // failure to the launch itself. Without either file this would turn into the not-found case
    // above.
    QDir(dir.path()).mkpath(QStringLiteral("engine/runtime/bin"));
    QFile(dir.path() + "/engine/engine.py").open(QIODevice::WriteOnly);
    QFile notExecutable(dir.path() + "/engine/runtime/bin/python3");
    ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
    notExecutable.close();
    // No execute bit is set, so the system refuses to run the file.
    notExecutable.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    EngineEvents events;
    EngineClient client(events, {dir.path(), dir.path()});
    EventLog log(events);
    EXPECT_FALSE(QCoro::waitFor(client.start()));

    const Json error = log.waitFor("error");
    EXPECT_EQ(error["where"], "startup");
    const QString message = QString::fromStdString(error["message"].get<std::string>());
    // The reason after the prefix comes from the system and may differ between machines, so the
    // test checks just the prefix and, below, that some text follows it.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Не удалось запустить движок: ")))
        << message.toStdString();
    EXPECT_GT(message.size(), QStringLiteral("Не удалось запустить движок: ").size());
    EXPECT_EQ(client.log(), QStringList{message});
    EXPECT_EQ(client.root(), dir.path() + "/engine")
        << "the folder stays known for the interface log";
    EXPECT_FALSE(client.running());
}

TEST(EngineClientStart, SpawnsWithTheUnbufferedFlagTheScriptPathAndTheFolderAsWorkingDirectory) {
    EngineFolder folder("scripted_engine.py");
    // The scripted engine can't report its own arguments, so a tiny engine does it instead.
    folder.write(QStringLiteral("engine.py"),
                 "import json, os, sys\n"
                 "print(json.dumps({'event': 'args', 'argv': sys.argv, 'cwd': os.getcwd(),\n"
                 "                  'unbuffered': sys.stdout.write_through}))\n");
    EngineEvents events;
    EngineClient client(events, folder.places());
    EventLog log(events);
    ASSERT_TRUE(QCoro::waitFor(client.start()));
    const Json args = log.waitFor("args");
    // Python removes its own options from sys.argv, so the script path is all that remains here.
    // The unbuffered flag has to be checked through write_through, which Python turns on for
    // stdout under -u.
    EXPECT_EQ(args["argv"], Json::array({(folder.root() + "/engine.py").toStdString()}));
    // getcwd() gives a path with symbolic links resolved, so this match needs a root() without
    // any.
    EXPECT_EQ(args["cwd"], folder.root().toStdString());
    EXPECT_EQ(args["unbuffered"], true);
}

TEST(EngineClientStart, TheNativeEngineIsStartedWithoutArgumentsInItsFolder) {
    // A stand-in for the native engine: it tells how it was started, then becomes the scripted
    // engine (engine.py beside it, which would otherwise be the one started).
    const QByteArray native = "#!/bin/sh\n"
                              "printf '{\"event\": \"args\", \"count\": %d, \"cwd\": \"%s\"}\\n' "
                              "\"$#\" \"$(pwd)\"\n"
                              "exec ./runtime/bin/python3 -u engine.py\n";
    struct Case {
        const char* name;
        QFileDevice::Permissions permissions;
        EngineKind kind;
    };
    const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Both cases put the same file in the same place beside engine.py and differ in the owner's
    // execute bit alone. The kind that comes out therefore shows that the native engine wins when
    // it can be run, and that Python is the fallback when it can't.
    for (const auto& [name, permissions, kind] : {
             Case{"executable", readable | QFileDevice::ExeOwner, EngineKind::Native},
             Case{"not executable", readable, EngineKind::Python},
         }) {
        EngineFolder folder("scripted_engine.py");
        folder.write(QStringLiteral("script.json"),
                     QByteArray::fromStdString(Json::array({echo()}).dump()));
        folder.write(QStringLiteral("voxate-engine"), native);
        ASSERT_TRUE(QFile::setPermissions(folder.root() + "/voxate-engine", permissions)) << name;

        EngineEvents events;
        EngineClient client(events, folder.places());
        EventLog log(events);
        ASSERT_TRUE(QCoro::waitFor(client.start())) << name;
        ASSERT_TRUE(client.location()) << name;
        EXPECT_EQ(client.location()->kind, kind) << name;
        EXPECT_EQ(client.root(), folder.root()) << name;
        client.send("ping");
        // Either way the engine behind it answers.
        log.waitFor("echo");
        if (kind == EngineKind::Native) {
            EXPECT_EQ(client.location()->program,
                      std::filesystem::path((folder.root() + "/voxate-engine").toStdString()));
            EXPECT_TRUE(client.location()->arguments.empty());
            // The shell prints args before it hands over to Python, so once the echo has arrived
            // this event must be there already. The same order makes its absence in the other case
            // conclusive.
            const auto args = log.ofKind("args");
            ASSERT_EQ(args.size(), 1u);
            EXPECT_EQ(args[0]["count"], 0);
            EXPECT_EQ(args[0]["cwd"], folder.root().toStdString());
        } else {
            EXPECT_TRUE(log.ofKind("args").empty()) << "a file that cannot be run is no engine";
        }
        // The engine is stopped while its folder still exists; the folder goes away at the end of
        // this pass.
        QCoro::waitFor(client.stop());
    }
}

TEST(EngineClientStart, ASecondStartWhileRunningDoesNothing) {
    ScriptedEngine engine(Json::array({echo()}));
    ASSERT_TRUE(engine.started);
    EXPECT_TRUE(QCoro::waitFor(engine.client.start()));
    engine.client.send("ping");
    engine.log.waitFor("echo");
    QCoro::waitFor(engine.client.stop());
    // Waiting for the exit makes the counts below final.
    engine.log.waitFor("engine_exit");
    // One process answered one command; nothing else was reported.
    EXPECT_EQ(engine.log.ofKind("echo").size(), 2u); // ping, quit
    // Two echoes and one engine_exit. A second process would have added at least an exit of its
    // own.
    EXPECT_EQ(engine.log.all().size(), 3u);
}

TEST(EngineClientOutput, TurnsLinesIntoEventsAndLogEntries) {
    // The steps cover each fate of a line. Objects become events. Blank lines vanish, and so do an
    // array and a number, which are valid JSON but not objects. Text that is not JSON goes to the
    // log. CR, LF and CR LF each end a line, even when the pair is split between two reads, and a
    // last line without an ending still counts when the engine exits.
    ScriptedEngine engine(Json::array({
        out("{\"event\":\"a\"}\n"),
        out("   \t \n"),
        out("[1,2,3]\n"),
        out("42\n"),
        out("Traceback (most recent call last):  \n"),
        out("{\"event\":\"b\"}\r{\"event\":\"c\"}\r\n"),
        out("{\"event\":\"d\"}\r"),
        pause(0.2), // the LF of this CR LF arrives in a later read
        out("\n{\"event\":\"e\",\"text\":\"Привет 😀\"}\n"),
        outHex("7b226576656e74223a22ff227d0a"), // {"event":"\xff"}
        out("{\"event\":\"last\"}"),            // no line feed before the exit
        quitWith(0),
    }));
    ASSERT_TRUE(engine.started);
    const Json exit = engine.exit();

    std::vector<std::string> kinds;
    for (const Json& event : engine.log.all())
        kinds.push_back(event["event"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"a", "b", "c", "d", "e", "last", "engine_exit"}));
    EXPECT_EQ(engine.log.ofKind("e")[0]["text"], "Привет 😀");
    // The entry keeps its trailing spaces. In the second one the invalid byte is written out as
    // \xff, and the line is logged although it looks like an event.
    EXPECT_EQ(engine.client.log(),
              (QStringList{QStringLiteral("stdout: Traceback (most recent call last):  "),
                           QStringLiteral("stdout: [не UTF-8] {\"event\":\"\\xff\"}")}));
    EXPECT_EQ(exit["code"], 0);
}

TEST(EngineClientOutput, StandardErrorLinesGoToTheLogAsTheyAre) {
    // Standard error follows the same line endings and also drops blank lines, but its entries get
    // no prefix. "third" ends in a lone CR and must be logged before the stdout line that follows
    // it, so the client can't hold it back until more input comes.
    ScriptedEngine engine(Json::array({
        err("first problem\r\n  \nsecond \xD0\x9F\n"),
        err("third\r"),
        pause(0.1), // the two streams are separate pipes: give each its turn
        outHex("ff0a"),
        pause(0.1),
        {{"err_lines", 2}},
        quitWith(0),
    }));
    engine.exit();
    EXPECT_EQ(engine.client.log(), (QStringList{"first problem", "second П", "third",
                                                "stdout: [не UTF-8] \\xff", "line 1", "line 2"}));
}

// An engine that talks on both streams as it starts and then goes quiet for longer than an idle
// pool thread lives on Windows is still heard on both afterwards.
TEST(EngineClientOutput, BothStreamsAreStillReadAfterAQuietSpell) {
    ScriptedEngine engine(Json::array({
        {{"repeat", 20}, {"out", "{\"event\":\"level\"}\n"}},
        {{"repeat", 20}, {"err", "loading\n"}},
        pause(6),
        out("{\"event\":\"after\"}\n"),
        err("after the quiet spell\n"),
        quitWith(0),
    }));
    engine.exit();
    // One check for each stream: the event came through standard output, the log entry below
    // through standard error.
    EXPECT_EQ(engine.log.ofKind("after").size(), 1u);
    EXPECT_TRUE(engine.client.log().contains(QStringLiteral("after the quiet spell")));
}

TEST(EngineClientOutput, KeepsTheLast400StandardErrorLines) {
    ScriptedEngine engine(
        Json::array({out("not json\n"), pause(0.1), {{"err_lines", 401}}, quitWith(0)}));
    engine.exit();
    const QStringList log = engine.client.log();
    ASSERT_EQ(log.size(), EngineClient::kStderrLogLimit);
    EXPECT_EQ(log.first(), "line 2");
    EXPECT_EQ(log.last(), "line 401");
}

TEST(EngineClientOutput, StandardOutputEntriesAreNotCutBackTo400) {
    ScriptedEngine engine(Json::array({{{"repeat", 450}, {"out", "noise\n"}}, quitWith(0)}));
    engine.exit();
    EXPECT_EQ(engine.client.log().size(), 450);
}

TEST(EngineClientOutput, TheLogIsASnapshot) {
    ScriptedEngine engine(Json::array({err("one\n"), pause(0.3), err("two\n"), quitWith(0)}));
    // The snapshot has to be taken between the two lines; the pause of 0.3 seconds leaves the time
    // for it.
    ASSERT_TRUE(waitUntil([&] { return engine.client.log().size() == 1; }));
    const QStringList snapshot = engine.client.log();
    engine.exit();
    EXPECT_EQ(snapshot, QStringList{"one"});
    EXPECT_EQ(engine.client.log(), (QStringList{"one", "two"}));
}

TEST(EngineClientOutput, SurvivesHugeLinesFloodsAndBinaryOutput) {
    const std::size_t tenMegabytes = 10 * 1024 * 1024;
    // The first line is a valid event of just over 10 MiB and must arrive whole. The second has
    // the same fill size but is not JSON, so its log entry is shortened. The third exceeds the 16
    // MiB limit for a line. Floods on both streams follow, and the event at the end proves that
    // reading went on after all of it.
    ScriptedEngine engine(Json::array({
        {{"big", tenMegabytes}, {"prefix", "{\"event\":\"big\",\"text\":\""}, {"suffix", "\"}"}},
        {{"big", tenMegabytes}, {"fill", "z"}},
        {{"big", 20 * 1024 * 1024}, {"fill", "w"}},
        {{"repeat", 3000}, {"out_hex", "00ff13fe800a0d"}},
        {{"err_lines", 100000}},
        out("{\"event\":\"after\"}\n"),
        quitWith(0),
    }));
    engine.exit();
    ASSERT_EQ(engine.log.ofKind("big").size(), 1u);
    EXPECT_EQ(engine.log.ofKind("big")[0]["text"].get_ref<const std::string&>().size(),
              tenMegabytes);
    EXPECT_EQ(engine.log.ofKind("after").size(), 1u);

    const QStringList log = engine.client.log();
    EXPECT_LE(log.size(), EngineClient::kLogCeiling);
    // The 40 spare characters leave room for the note that says how much was cut off.
    for (const QString& entry : log)
        ASSERT_LE(entry.size(), EngineClient::kLogEntryMaxChars + 40);
    EXPECT_EQ(log.last(), "line 100000");
}

TEST(EngineClientOutput, ReportsWhatAnOversizedLineWas) {
    ScriptedEngine engine(
        Json::array({{{"big", 17 * 1024 * 1024}}, {{"big", 10000}, {"fill", "q"}}, quitWith(0)}));
    engine.exit();
    const QStringList log = engine.client.log();
    ASSERT_EQ(log.size(), 2);
    // 17825792 ends in 92: "байта".
    EXPECT_EQ(log[0], QStringLiteral("stdout: [строка длиннее 16 МиБ отброшена: 17825792 байта]"));
    EXPECT_TRUE(log[1].startsWith("stdout: qqqq"));
    // The limit counts the prefix too: "stdout: " is 8 characters, so the full entry would have
    // 10008, and the note gives what is left after the limit.
    EXPECT_TRUE(log[1].endsWith(
        QStringLiteral(" … (ещё %1 симв.)").arg(10000 + 8 - EngineClient::kLogEntryMaxChars)));
}

TEST(EngineClientExit, ReportsTheCodeWithTheLast25LogEntries) {
    struct Case {
        int entries;
        int firstReported;
    };
    for (const auto& [entries, firstReported] :
         {Case{30, 6}, Case{10, 1}, Case{25, 1}, Case{0, 0}}) {
        // The pause lets the stderr lines be read before the exit is reported with its log.
        ScriptedEngine engine(Json::array({{{"err_lines", entries}}, pause(0.1), quitWith(7)}));
        const Json exit = engine.exit();
        EXPECT_EQ(exit["code"], 7);
        Json expected = Json::array();
        for (int n = firstReported; n >= 1 && n <= entries; ++n)
            expected.push_back("line " + std::to_string(n));
        EXPECT_EQ(exit["log"], expected) << entries;
        EXPECT_FALSE(engine.client.running());
    }
}

TEST(EngineClientExit, AnEngineKilledByASignalReportsTheSignalNegated) {
    ScriptedEngine engine(Json::array({{{"signal", SIGTERM}}}));
    // The minus sign keeps a death by signal apart from an ordinary exit code, which is never
    // negative here.
    EXPECT_EQ(engine.exit()["code"], -SIGTERM);
}

TEST(EngineClientExit, NothingIsSentOrStartedAfterTheEngineExited) {
    ScriptedEngine engine(Json::array({quitWith(0)}));
    engine.exit();
    engine.client.send("record_start"); // must neither fail nor write
    EXPECT_FALSE(engine.client.running());
}

TEST(EngineClientSend, WritesCompactJsonWithTheCommandFirst) {
    ScriptedEngine engine(Json::array({echo()}));
    auto& client = engine.client;
    client.recordStart();
    client.recordStop();
    client.recordCancel();
    // A null in a patch must be sent as null, not left out.
    client.patchConfig(Json{{"panel_x", nullptr}, {"panel_y", nullptr}});
    client.patchConfig(Json{{"replacements", {{"я", "Я"}, {"a", ""}}}, {"auto_insert", false}});
    client.requestModels();
    client.requestDevices();
    client.requestHistory();
    client.requestHistory(5);
    client.download(QStringLiteral("vosk-ru"));
    client.deleteModel(QStringLiteral("модель"));
    client.checkUpdates();
    client.send("history_clear");
    // "z" stays ahead of "a" in the expected text, so keys keep the order in which they were given
    // and are not sorted.
    client.send("x", Json{{"z", 1}, {"a", "two words"}, {"m", {{"k", 1.5}}}});

    const std::vector<std::string> expected = {
        R"({"cmd":"record_start"})",
        R"({"cmd":"record_stop"})",
        R"({"cmd":"record_cancel"})",
        R"({"cmd":"config","patch":{"panel_x":null,"panel_y":null}})",
        R"({"cmd":"config","patch":{"replacements":{"я":"Я","a":""},"auto_insert":false}})",
        R"({"cmd":"models","check":false})",
        R"({"cmd":"devices"})",
        R"({"cmd":"history","limit":200})",
        R"({"cmd":"history","limit":5})",
        R"({"cmd":"download","model":"vosk-ru"})",
        R"({"cmd":"delete","model":"модель"})",
        R"({"cmd":"check_updates"})",
        R"({"cmd":"history_clear"})",
        R"({"cmd":"x","z":1,"a":"two words","m":{"k":1.5}})",
    };
    // Waiting for as many echoes as there are expected lines keeps the comparison from running
    // early. It then checks the order of the commands as well as their text.
    engine.log.waitFor("echo", static_cast<int>(expected.size()));
    std::vector<std::string> lines;
    for (const Json& event : engine.log.ofKind("echo"))
        lines.push_back(event["line"]);
    EXPECT_EQ(lines, expected);
}

TEST(EngineClientSend, WritingIntoAClosedPipeIsSwallowed) {
    // The engine closes its input and lives on: every write fails, and nobody may notice.
    ScriptedEngine engine(Json::array(
        {{{"close_stdin", true}}, out("{\"event\":\"closed\"}\n"), pause(0.5), quitWith(0)}));
    // The event shows that the reading end is closed before the first write. On POSIX such a write
    // raises SIGPIPE, which ends the whole process unless it is ignored or blocked, so a mistake
    // here could take the test program down.
    engine.log.waitFor("closed");
    for (int i = 0; i < 200; ++i)
        engine.client.send("record_start", Json{{"padding", std::string(1000, 'p')}});
    EXPECT_EQ(engine.exit()["code"], 0);
}

TEST(EngineClientStop, QuitEndsTheEngineQuietlyWithCodeZero) {
    ScriptedEngine engine(Json::array({echo()}));
    QCoro::waitFor(engine.client.stop());
    EXPECT_FALSE(engine.client.running());
    // A normal exit after quit leaves no log entry; the next test shows that a code other than
    // zero does.
    EXPECT_TRUE(engine.client.log().isEmpty());
    EXPECT_EQ(engine.log.waitFor("engine_exit")["code"], 0);
    EXPECT_EQ(engine.log.ofKind("echo").back()["line"], R"({"cmd":"quit"})");
}

TEST(EngineClientStop, AnotherExitCodeIsWrittenToTheLog) {
    ScriptedEngine engine(Json::array({{{"echo", true}, {"quit_code", 3}}}));
    QCoro::waitFor(engine.client.stop());
    EXPECT_EQ(engine.client.log(), QStringList{QStringLiteral("движок завершился с кодом 3")});
}

TEST(EngineClientStop, AnEngineThatIgnoresQuitIsKilledAfterThreeSeconds) {
    ScriptedEngine engine(Json::array({{{"echo", true}, {"ignore_quit", true}}}));
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(engine.client.stop());
    // Just the lower bound is checked, since a busy machine may take longer. elapsed() counts
    // milliseconds, so the raw count of kStopTimeout must be in milliseconds too.
    EXPECT_GE(timer.elapsed(), EngineClient::kStopTimeout.count());
    EXPECT_FALSE(engine.client.running());
    EXPECT_TRUE(engine.client.log().isEmpty()) << "a kill writes no log line";
    EXPECT_EQ(engine.log.waitFor("engine_exit")["code"], -SIGKILL);
}

TEST(EngineClientStop, WithoutAProcessFinishesAtOnce) {
    QTemporaryDir empty;
    EngineEvents events;
    EngineClient client(events, {empty.path(), empty.path()});
    // stop() is called once before any start and once after a failed one. Neither call may hang or
    // write to the log, so the failed start's message is the single entry.
    QCoro::waitFor(client.stop());
    QCoro::waitFor(client.start());
    QCoro::waitFor(client.stop());
    EXPECT_EQ(client.log(), QStringList{kNotFound});
}

} // namespace
} // namespace voxate
