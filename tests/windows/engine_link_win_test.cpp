// The Windows program's engine link, run under Wine against a scripted engine process: the
// engine talks on its standard output and error together as it starts, as the real one does,
// and then goes quiet for longer than an idle thread-pool worker lives (about 5 s under Wine);
// whatever it says after each quiet spell, on either stream, still arrives, and commands still
// reach it.

#include "engine/engine_client.h"
#include "engine/engine_events.h"

#include "../support/wait_until.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace voxate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path ownFolder() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}

QString qtPath(const fs::path& path) { return QString::fromStdWString(path.wstring()); }

// An engine folder with the scripted engine where the link looks for Python.
class ScriptedEngineFolder {
public:
    explicit ScriptedEngineFolder(const std::string& script) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        _root = fs::path(temp) / (L"voxate-link-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(GetTickCount64()));
        const fs::path engine = _root / "engine";
        fs::create_directories(engine / "runtime");
        std::ofstream(engine / "engine.py", std::ios::binary)
            << "# the scripted engine reads script.json\n";
        std::ofstream(engine / "script.json", std::ios::binary) << script;
        fs::copy_file(ownFolder() / "voxate_scripted_engine_win.exe",
                      engine / "runtime" / "python.exe");
    }
    ~ScriptedEngineFolder() {
        std::error_code ignored;
        fs::remove_all(_root, ignored);
    }
    ScriptedEngineFolder(const ScriptedEngineFolder&) = delete;
    ScriptedEngineFolder& operator=(const ScriptedEngineFolder&) = delete;

    EngineClient::Places places() const { return {qtPath(_root), qtPath(_root)}; }

private:
    fs::path _root;
};

using test::waitUntil;

std::string out(const std::string& line) { return nlohmann::json{{"out", line + "\n"}}.dump(); }
std::string err(const std::string& line) { return nlohmann::json{{"err", line + "\n"}}.dump(); }

// Starts as the real engine does, the two streams at once; then each quiet spell ends with an
// event on standard output and a line on standard error.
std::string quietSpellsScript(int spells, double seconds) {
    std::string script = "[";
    for (int i = 0; i < 20; ++i)
        script += out(R"({"event":"level","level":0.1})") + "," +
                  err("loading " + std::to_string(i)) + ",";
    script += out(R"({"event":"state","state":"idle","model":"m"})") + ",";
    for (int spell = 1; spell <= spells; ++spell) {
        script += R"({"sleep":)" + std::to_string(seconds) + "},";
        script += out(R"({"event":"result","text":"after )" + std::to_string(spell) + R"("})") +
                  "," + err("after quiet spell " + std::to_string(spell)) + ",";
    }
    script += R"({"echo":true}])";
    return script;
}

TEST(WindowsEngineLink, BothStreamsKeepArrivingAfterQuietSpells) {
    const ScriptedEngineFolder folder(quietSpellsScript(2, 10));
    EngineEvents events;
    std::vector<Json> seen;
    const EngineEvents::Subscription subscription =
        events.listen([&](const Json& event) { seen.push_back(event); });
    EngineClient client(events, folder.places());
    ASSERT_TRUE(QCoro::waitFor(client.start()));

    const auto results = [&] {
        int count = 0;
        for (const Json& event : seen)
            count += event.value("event", "") == "result";
        return count;
    };
    const auto logged = [&](const QString& line) { return client.log().contains(line); };
    for (int spell = 1; spell <= 2; ++spell) {
        SCOPED_TRACE(spell);
        EXPECT_TRUE(waitUntil([&] { return results() >= spell; }, 30s))
            << "standard output went deaf: " << results() << " results";
        EXPECT_TRUE(waitUntil(
            [&] { return logged(QStringLiteral("after quiet spell %1").arg(spell)); }, 30s))
            << "standard error went deaf: " << client.log().join('\n').toStdString();
    }

    // And the other way: a command after the quiet spells is answered.
    client.send("ping");
    EXPECT_TRUE(
        waitUntil([&] { return !seen.empty() && seen.back().value("event", "") == "echo"; }, 10s));
    for (const Json& event : seen)
        EXPECT_NE(event.value("event", ""), "error") << event.dump();

    QCoro::waitFor(client.stop());
    EXPECT_FALSE(client.running());
}

// The last words of an engine that ends arrive before its exit is reported.
TEST(WindowsEngineLink, WhatTheEngineSaysLastArrivesBeforeItsExit) {
    const std::string script =
        "[" + out(R"({"event":"state","state":"idle","model":"m"})") + "," + err("last words") +
        "," + R"({"out":"{\"event\":\"result\",\"text\":\"no line feed\"}"},{"exit":3}])";
    const ScriptedEngineFolder folder(script);
    EngineEvents events;
    std::vector<std::string> kinds;
    Json exit;
    const EngineEvents::Subscription subscription = events.listen([&](const Json& event) {
        kinds.push_back(event.value("event", ""));
        if (kinds.back() == "engine_exit")
            exit = event;
    });
    EngineClient client(events, folder.places());
    ASSERT_TRUE(QCoro::waitFor(client.start()));
    ASSERT_TRUE(waitUntil([&] { return exit.is_object(); }, 20s));
    EXPECT_EQ(kinds, (std::vector<std::string>{"state", "result", "engine_exit"}));
    EXPECT_EQ(exit.value("code", 0), 3);
    EXPECT_EQ(exit.value("log", Json::array()), Json::array({"last words"}));
}

} // namespace
} // namespace voxate

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
