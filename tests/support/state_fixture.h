#pragma once

// The application state and its parts against recording fakes of the system services and a real
// engine process that answers every command with an echo, so a test reads back what went over
// the wire.

#include "app_state.h"
#include "support/fakes.h"
#include "support/test_support.h"
#include "theme/schemes.h"
#include "ui_log.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace voxate::test {

// A real engine process that answers every command with an echo, and recording fakes of the
// system services: what a part of the application sent over the wire and asked of the system
// can be read back.
class EchoEngineTest : public ::testing::Test {
protected:
    static constexpr WindowHandle kEditor = 0x1001;

    // `script` is what the scripted engine does; by default it echoes every line.
    explicit EchoEngineTest(const char* script = R"([{"echo": true}])") {
        folder.write(QStringLiteral("script.json"), script);
        text.foreground = kEditor;
    }

    void TearDown() override {
        QCoro::waitFor(engine.stop());
        UiLog::stop();
        // The look is process-wide; the next test starts from the default one.
        AppScheme::current().set(AppScheme::warm);
        AppMode::isLight().set(false);
    }

    template <class T> T run(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }
    void run(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }

    // Hands the listeners one engine event and waits until it has been applied.
    void feed(const Json& event) {
        const std::size_t before = log.all().size();
        events.add(event);
        ASSERT_TRUE(test::waitUntil([&] { return log.all().size() > before; })) << event.dump();
    }

    // Every line sent to the engine since the last call, as written.
    std::vector<std::string> sent() {
        static int marker = 0;
        const std::string sync = "sync" + std::to_string(++marker);
        engine.send(sync);
        // Commands sent meanwhile may come back after the marker; all of them count.
        EXPECT_TRUE(test::waitUntil([&] {
            const auto echoes = log.ofKind("echo");
            return std::any_of(echoes.begin(), echoes.end(), [&](const Json& echo) {
                return echo["line"].get<std::string>().find(sync) != std::string::npos;
            });
        }));
        std::vector<std::string> lines;
        const std::vector<Json> echoes = log.ofKind("echo");
        for (std::size_t i = _echoesSeen; i < echoes.size(); ++i) {
            const std::string line = echoes[i]["line"];
            if (line.find("\"cmd\":\"sync") == std::string::npos)
                lines.push_back(line);
        }
        _echoesSeen = echoes.size();
        return lines;
    }

    Journal journal;
    FakeWindow window{journal};
    FakeDisplays displays;
    FakeTextInsert text{journal};
    EngineFolder folder{"scripted_engine.py"};
    EngineEvents events;
    EngineClient engine{events, folder.places()};
    EventLog log{events};

private:
    std::size_t _echoesSeen = 0;
};

// The application state over the echoing engine and the fakes.
class EchoStateTest : public EchoEngineTest {
protected:
    using EchoEngineTest::EchoEngineTest;

    void SetUp() override {
        UiLog::stop();
        QCoro::waitFor(state.init());
        ASSERT_TRUE(engine.running());
    }

    AppState state{engine, {window, displays, text}};
};

// The state as its own tests and those of its parts drive it: engine states fed as events, and
// the interface log read back.
class AppStateTest : public EchoStateTest {
protected:
    static constexpr WindowHandle kOwnWindow = 0x2002;

    AppStateTest() { text.ownWindows = {kOwnWindow}; }

    void feedState(const char* name, const char* model = nullptr) {
        Json event = {{"event", "state"}, {"state", name}};
        if (model)
            event["model"] = model;
        feed(event);
    }

    QStringList uiLog() {
        const QString text = QString::fromUtf8(folder.read(QStringLiteral("ui.log")));
        QStringList lines;
        // The message only, without the time, the frame count and the lifecycle.
        static const QRegularExpression prefix(QStringLiteral("^\\S+  кадров:\\s*\\d+  \\S+  "));
        for (QString line : text.split('\n', Qt::SkipEmptyParts))
            lines.append(line.remove(prefix));
        return lines;
    }
};

} // namespace voxate::test
