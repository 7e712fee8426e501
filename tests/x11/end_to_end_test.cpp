// The built program as a user meets it: Alt+Space in another program's window, speak, Alt+Space
// again, and the text lands where the user was typing, with the clipboard as it was before:
// once with a scripted engine, once with a recording of a person played into a microphone.

#include "support/test_support.h"
#include "x11/targets_x11.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace voxate {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

// The lines the interface log gained since `from` bytes.
QString logSince(const QString& path, qint64 from) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < from)
        return {};
    file.seek(from);
    return QString::fromUtf8(file.readAll());
}

void xdotool(const QStringList& arguments) {
    QProcess::execute(QStringLiteral("xdotool"), arguments);
}

// The built program with an instance, an engine home and a clipboard of its own, and the
// editor the user is typing in.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
        ASSERT_NE(editor.window(), 0u);
        QGuiApplication::clipboard()->setText(QStringLiteral("было раньше"));
        environment.insert(QStringLiteral("HOME"), home.path()); // an instance of its own
        environment.insert(QStringLiteral("VOXATE_ENGINE_HOME"),
                           home.filePath(QStringLiteral("engine")));
    }
    void TearDown() override {
        voxate.terminate();
        EXPECT_TRUE(voxate.waitForFinished(5000));
    }

    void start() {
        logStart = QFile(uiLog).size();
        voxate.setProcessEnvironment(environment);
        voxate.setProcessChannelMode(QProcess::ForwardedChannels);
        voxate.start(QStringLiteral(VOXATE_BIN_DIR "/voxate"), {});
        ASSERT_TRUE(voxate.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return logged("журнал интерфейса открыт"); }));
        // The engine the build places beside the program.
        EXPECT_TRUE(waitUntil([&] {
            return logged("движок запущен: встроенный, " VOXATE_BIN_DIR "/engine/voxate-engine");
        })) << logSince(uiLog, logStart).toStdString();
    }
    bool logged(const char* text) { return logSince(uiLog, logStart).contains(text); }

    // Alt+Space in the editor: the panel comes up with the focus and listens.
    void pressInTheEditor() {
        xdotool({"windowactivate", "--sync", QString::number(editor.window())});
        ASSERT_TRUE(waitUntil([&] { return editor.focused(); }));
        xdotool({"key", "alt+space"});
        ASSERT_TRUE(
            waitUntil([&] { return logged("панель показана: dictation, 608×244, фокус=да"); }));
    }

    // Alt+Space again: the text lands in the editor, which keeps the focus, with the clipboard
    // as it was before.
    void stopAndExpect(const QString& text) {
        xdotool({"key", "alt+space"});
        EXPECT_TRUE(editor.waitForText(text)) << editor.text().toStdString();
        EXPECT_TRUE(
            waitUntil([&] { return logged("панель показана: review, 700×440, фокус=нет"); }));
        EXPECT_TRUE(waitUntil(
            [] { return QGuiApplication::clipboard()->text() == QStringLiteral("было раньше"); },
            5s));
        // The review panel is there to read, not to type into: the user goes on in the editor.
        QTest::qWait(300);
        EXPECT_TRUE(editor.focused());
        EXPECT_EQ(test::activeWindow(), editor.window());
    }

    QTemporaryDir home;
    test::EditorTarget editor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString uiLog = QStringLiteral(VOXATE_BIN_DIR "/engine/ui.log");
    qint64 logStart = 0;
    QProcess voxate;
};

TEST_F(EndToEnd, AScriptedDictationLandsInTheWindowTheUserWasIn) {
    QFile heard(home.filePath(QStringLiteral("heard.txt")));
    ASSERT_TRUE(heard.open(QIODevice::WriteOnly));
    heard.write("проверка связи");
    heard.close();
    environment.insert(QStringLiteral("VOXATE_ENGINE_SPEED"), QStringLiteral("0.1"));
    environment.insert(QStringLiteral("VOXATE_DEMO_TEXT_FILE"), heard.fileName());
    environment.insert(QStringLiteral("VOXATE_ENGINE_DEMO"), QStringLiteral("1"));
    start();
    QTest::qWait(1500); // the engine loads its model

    pressInTheEditor();
    QTest::qWait(1000); // speaking
    stopAndExpect(QStringLiteral("Проверка связи "));
}

// A person's voice into the microphone, the real recogniser, the words in the editor.
TEST_F(EndToEnd, SpokenWordsLandInTheWindowTheUserWasIn) {
    QTemporaryDir soundServer;
    const test::SupportProcess microphone(QStringLiteral("virtual_microphone.py"),
                                          {soundServer.path()});
    ASSERT_TRUE(microphone.ready());
    QProcessEnvironment pulse = QProcessEnvironment::systemEnvironment();
    pulse.insert(QStringLiteral("PULSE_SERVER"), microphone.line);
    environment.insert(QStringLiteral("PULSE_SERVER"), microphone.line);
    // A user who chose the English model: a first start would otherwise fetch the default
    // Whisper model and hand over to it while this case listens.
    QDir().mkpath(home.filePath(QStringLiteral("engine")));
    QFile config(home.filePath(QStringLiteral("engine/config.json")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"model": "en-us"})");
    config.close();
    start();

    pressInTheEditor();
    // Speak once the microphone is open: the engine starts it when its model is loaded.
    ASSERT_TRUE(waitUntil(
        [&] {
            QProcess pactl;
            pactl.setProcessEnvironment(pulse);
            pactl.start(QStringLiteral("pactl"), {"list", "short", "source-outputs"});
            return pactl.waitForFinished() && !pactl.readAllStandardOutput().trimmed().isEmpty();
        },
        20s));
    QProcess speaker;
    speaker.setProcessEnvironment(pulse);
    speaker.start(QStringLiteral("paplay"),
                  {"--device=vx_mic", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                   "/usr/share/pocketsphinx/test/data/goforward.raw"});
    ASSERT_TRUE(speaker.waitForFinished(15000));
    stopAndExpect(QStringLiteral("Go forward ten meters "));
}

} // namespace
} // namespace voxate
