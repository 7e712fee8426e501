// The installed program on a desktop with a tray: the tray icon and its menu, the orderly exit
// (also past an engine that won't leave), and the program without an engine or without its
// hotkey. Each case runs its own copy of the program, laid out as installed, with or without an
// engine folder beside it.

#include "support/test_support.h"
#include "x11/installed_program.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace voxate {
namespace {

using test::alive;
using test::Desktop;
using test::engineOf;
using test::Installed;
using test::waitUntil;
using Window = unsigned long;
using namespace std::chrono_literals;

void xdotool(const QStringList& arguments) {
    QProcess::execute(QStringLiteral("xdotool"), arguments);
}

void clickIcon(Window icon, int button) {
    xdotool({"mousemove", "--window", QString::number(icon), "8", "8", "click",
             QString::number(button)});
}

// The program's shown windows named as its panel is.
QByteArray visiblePanels(Installed& voxate) {
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {"search", "--onlyvisible", "--pid", QString::number(voxate.process().processId()),
                  "--name", "Воксата"});
    search.waitForFinished();
    return search.readAllStandardOutput().trimmed();
}

// Opens the tray menu and picks the item `fromBottom` places above its end (0 is "Выход").
void pickFromTrayMenu(Window icon, int fromBottom) {
    clickIcon(icon, 3);
    QTest::qWait(500);
    QStringList keys{"key", "--delay", "80", "Up"};
    for (int i = 0; i < fromBottom; ++i)
        keys << "Up";
    xdotool(keys << "Return");
}

QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
        ASSERT_TRUE(desktop.open());
    }

    // Waits for the program's icon in the tray: start-up has completed.
    Window waitForTrayIcon() {
        Window icon = 0;
        waitUntil([&] { return (icon = desktop.trayIcon()) != 0 && desktop.viewable(icon); });
        return icon;
    }

    Desktop desktop;
};

TEST_F(DesktopTest, TrayIconStartsADictationAndItsMenuOpensSettingsAndQuits) {
    test::EngineFolder engine;
    Installed voxate(engine.base());
    ASSERT_TRUE(voxate.start());
    const QString uiLog = engine.root() + QStringLiteral("/ui.log");
    const Window icon = waitForTrayIcon();
    ASSERT_NE(icon, 0u) << "no icon in the tray";
    ASSERT_TRUE(waitUntil([&] { return engineOf(voxate.process().processId()).has_value(); }));

    clickIcon(icon, 1);
    EXPECT_TRUE(waitUntil([&] { return readFile(uiLog).contains("панель показана: dictation"); }));
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return readFile(uiLog).contains("панель скрыта"); }));

    pickFromTrayMenu(icon, 1); // "Настройки"
    EXPECT_TRUE(waitUntil([&] { return readFile(uiLog).contains("панель показана: settings"); }));

    const qint64 engineProcess = *engineOf(voxate.process().processId());
    pickFromTrayMenu(icon, 0); // "Выход"
    ASSERT_TRUE(voxate.process().waitForFinished(10000));
    EXPECT_EQ(voxate.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(voxate.process().exitCode(), 0);
    EXPECT_FALSE(alive(engineProcess));
    EXPECT_TRUE(waitUntil([&] { return desktop.trayIcon() == 0; }, 3s)) << "icon left behind";
}

TEST_F(DesktopTest, QuitIsFinalAtOnceAndQuickEvenWhenTheEngineIgnoresIt) {
    test::EngineFolder engine("scripted_engine.py");
    engine.write(QStringLiteral("script.json"),
                 R"([{"out": "{\"event\":\"hello\",\"version\":\"test\"}\n"},
                     {"echo": true, "ignore_quit": true}])");
    Installed voxate(engine.base());
    ASSERT_TRUE(voxate.start());
    const Window icon = waitForTrayIcon();
    ASSERT_NE(icon, 0u);
    std::optional<qint64> engineProcess;
    ASSERT_TRUE(waitUntil(
        [&] { return (engineProcess = engineOf(voxate.process().processId())) != std::nullopt; }));

    QElapsedTimer clock;
    pickFromTrayMenu(icon, 0); // "Выход"
    clock.start();
    // The icon goes at once, and from then on neither the hotkey nor the tray opens anything.
    EXPECT_TRUE(waitUntil([&] { return desktop.trayIcon() == 0; }, 1s)) << "the icon stayed";
    xdotool({"key", "alt+space"});
    // The engine is given its time to leave by itself before it is killed.
    EXPECT_FALSE(voxate.process().waitForFinished(1500));
    EXPECT_TRUE(alive(*engineProcess));
    EXPECT_TRUE(visiblePanels(voxate).isEmpty()) << "a panel came up after Выход";
    ASSERT_TRUE(voxate.process().waitForFinished(10000));
    EXPECT_LT(clock.elapsed(), 3500) << "the program lingered";
    EXPECT_EQ(voxate.process().exitCode(), 0);
    EXPECT_FALSE(alive(*engineProcess)) << "the engine outlived the program";
}

// The engine dies at each stage of a dictation: the program stays, shows what happened, still
// answers Alt+Space, and "Выход" still ends it cleanly.
TEST_F(DesktopTest, AnEngineThatDiesLeavesTheProgramUsable) {
    const QByteArray hello =
        R"({"out": "{\"event\":\"hello\",\"config\":{}}\n{\"event\":\"state\",\"state\":\"idle\",\"model\":\"m\"}\n"})";
    const QByteArray recording =
        R"({"out": "{\"event\":\"state\",\"state\":\"recording\"}\n{\"event\":\"level\",\"level\":0.5,\"seconds\":0.1}\n"})";
    const QByteArray transcribing =
        R"({"out": "{\"event\":\"state\",\"state\":\"transcribing\"}\n"})";
    struct Case {
        const char* name;
        QByteArray script;
        int presses; // Alt+Space presses before the engine is gone
    };
    const std::vector<Case> cases = {
        {"at start", "[" + hello + R"(, {"exit": 3}])", 0},
        {"while recording",
         "[" + hello + R"(, {"await": "record_start"}, )" + recording +
             R"(, {"sleep": 0.3}, {"exit": 4}])",
         1},
        {"while recognising",
         "[" + hello + R"(, {"await": "record_start"}, )" + recording +
             R"(, {"await": "record_stop"}, )" + transcribing + R"(, {"sleep": 0.2}, {"exit": 5}])",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::EngineFolder engine("scripted_engine.py");
        engine.write(QStringLiteral("script.json"), c.script);
        Installed voxate(engine.base());
        ASSERT_TRUE(voxate.start());
        const QString uiLog = engine.root() + QStringLiteral("/ui.log");
        const Window icon = waitForTrayIcon();
        ASSERT_NE(icon, 0u);
        for (int press = 0; press < c.presses; ++press) {
            xdotool({"key", "alt+space"});
            QTest::qWait(400);
        }
        ASSERT_TRUE(waitUntil([&] { return !engineOf(voxate.process().processId()); }, 5s))
            << "the engine did not end";
        QTest::qWait(300);
        EXPECT_EQ(voxate.process().state(), QProcess::Running);

        // Alt+Space shows the panel, which tells of the engine's end, and Esc puts it away.
        const auto shown = [&] { return readFile(uiLog).count("панель показана: dictation"); };
        const qsizetype before = shown();
        if (c.presses > 0) {
            xdotool({"key", "Escape"});
            QTest::qWait(200);
        }
        xdotool({"key", "alt+space"});
        EXPECT_TRUE(waitUntil([&] { return shown() > before; })) << "Alt+Space did nothing";
        EXPECT_FALSE(visiblePanels(voxate).isEmpty());
        xdotool({"key", "Escape"});

        pickFromTrayMenu(icon, 0); // "Выход"
        ASSERT_TRUE(voxate.process().waitForFinished(5000));
        EXPECT_EQ(voxate.process().exitCode(), 0);
    }
}

TEST_F(DesktopTest, WithoutAnEngineTheTrayWorksAndTheHotkeyShowsTheError) {
    QTemporaryDir base;
    Installed voxate(base.path());
    ASSERT_TRUE(voxate.start());
    ASSERT_NE(waitForTrayIcon(), 0u) << "start-up did not complete";
    EXPECT_EQ(voxate.process().state(), QProcess::Running);

    xdotool({"key", "alt+space"});
    EXPECT_TRUE(waitUntil([&] { return !visiblePanels(voxate).isEmpty(); }))
        << "the panel with the error did not show";

    // The interface log lives in the engine folder: with none there is no log.
    QDirIterator files(base.path(), {QStringLiteral("ui.log")}, QDir::Files,
                       QDirIterator::Subdirectories);
    EXPECT_FALSE(files.hasNext()) << files.next().toStdString();
}

TEST_F(DesktopTest, AHotkeyHeldByAnotherProgramIsReportedAndTheTrayStaysUsable) {
    Desktop other;
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.grabAltSpace());
    test::EngineFolder engine;
    Installed voxate(engine.base());
    ASSERT_TRUE(voxate.start());
    const Window icon = waitForTrayIcon();
    ASSERT_NE(icon, 0u);
    EXPECT_TRUE(waitUntil([&] {
        return voxate.standardOutput().contains(QStringLiteral("не удалось занять Alt+Space: "));
    })) << voxate.standardOutput().toStdString();

    clickIcon(icon, 1);
    EXPECT_TRUE(waitUntil([&] {
        return readFile(engine.root() + "/ui.log").contains("панель показана: dictation");
    }));
}

// Where the desktop already owns Alt+Space, a combination of the user's own, stored in the
// configuration, is taken as soon as the engine hands the configuration over, and dictates.
TEST_F(DesktopTest, AHotkeyOfOnesOwnWorksWhereAltSpaceIsTaken) {
    Desktop other;
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.grabAltSpace());
    test::EngineFolder engine("scripted_engine.py");
    engine.write(
        QStringLiteral("script.json"),
        R"([{"out": "{\"event\":\"hello\",\"config\":{\"hotkey\":\"Ctrl+Alt+Space\"}}\n{\"event\":\"state\",\"state\":\"idle\",\"model\":\"m\"}\n"},
            {"await": "record_start"},
            {"out": "{\"event\":\"state\",\"state\":\"recording\"}\n"},
            {"await": "record_stop"},
            {"out": "{\"event\":\"state\",\"state\":\"transcribing\"}\n{\"event\":\"result\",\"text\":\"привет\"}\n{\"event\":\"state\",\"state\":\"idle\",\"model\":\"m\"}\n"},
            {"await": "quit"}])");
    Installed voxate(engine.base());
    ASSERT_TRUE(voxate.start());
    ASSERT_NE(waitForTrayIcon(), 0u);
    EXPECT_TRUE(waitUntil([&] {
        return voxate.standardOutput().contains(QStringLiteral("не удалось занять Alt+Space: "));
    })) << voxate.standardOutput().toStdString();

    const QString uiLog = engine.root() + QStringLiteral("/ui.log");
    QTest::qWait(300); // the configuration arrives after the tray icon
    xdotool({"key", "ctrl+alt+space"});
    EXPECT_TRUE(waitUntil([&] { return readFile(uiLog).contains("панель показана: dictation"); }))
        << "Ctrl+Alt+Space did nothing";
    // The second press ends the recording; with no window to deliver into, the text is shown.
    QTest::qWait(300);
    xdotool({"key", "ctrl+alt+space"});
    EXPECT_TRUE(waitUntil([&] { return readFile(uiLog).contains("панель показана: review"); }))
        << readFile(uiLog).toStdString();
}

} // namespace
} // namespace voxate
