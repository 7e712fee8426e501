// The built program as a user meets it: Alt+Space in another program's window, speak, Alt+Space
// again, and the text lands where the user was typing, with the clipboard as it was before.

#include "support/test_support.h"
#include "x11/x11_targets.h"

#include <QClipboard>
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

TEST(EndToEnd, ADictationLandsInTheWindowTheUserWasIn) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
    QTemporaryDir home;
    QFile heard(home.filePath(QStringLiteral("heard.txt")));
    ASSERT_TRUE(heard.open(QIODevice::WriteOnly));
    heard.write("проверка связи");
    heard.close();

    test::EditorTarget editor;
    ASSERT_NE(editor.window(), 0u);
    QGuiApplication::clipboard()->setText(QStringLiteral("было раньше"));

    const QString uiLog = QStringLiteral(VOXATE_BIN_DIR "/engine/ui.log");
    const qint64 logStart = QFile(uiLog).size();
    QProcess voxate;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path()); // an instance of its own
    environment.insert(QStringLiteral("VOXATE_ENGINE_HOME"),
                       home.filePath(QStringLiteral("engine")));
    environment.insert(QStringLiteral("VOXATE_ENGINE_SPEED"), QStringLiteral("0.1"));
    environment.insert(QStringLiteral("VOXATE_DEMO_TEXT_FILE"), heard.fileName());
    environment.insert(QStringLiteral("VOXATE_ENGINE_DEMO"), QStringLiteral("1"));
    voxate.setProcessEnvironment(environment);
    voxate.setProcessChannelMode(QProcess::ForwardedChannels);
    voxate.start(QStringLiteral(VOXATE_BIN_DIR "/voxate"), {});
    ASSERT_TRUE(voxate.waitForStarted());
    ASSERT_TRUE(
        waitUntil([&] { return logSince(uiLog, logStart).contains("журнал интерфейса открыт"); }));
    QTest::qWait(1500); // the engine loads its model

    xdotool({"windowactivate", "--sync", QString::number(editor.window())});
    ASSERT_TRUE(waitUntil([&] { return editor.focused(); }));
    xdotool({"key", "alt+space"});
    ASSERT_TRUE(waitUntil([&] {
        return logSince(uiLog, logStart).contains("панель показана: dictation, 608×244, фокус=да");
    }));
    QTest::qWait(1000); // speaking
    xdotool({"key", "alt+space"});

    EXPECT_TRUE(editor.waitForText(QStringLiteral("Проверка связи ")));
    EXPECT_TRUE(waitUntil([&] {
        return logSince(uiLog, logStart).contains("панель показана: review, 700×440, фокус=нет");
    }));
    EXPECT_TRUE(waitUntil(
        [] { return QGuiApplication::clipboard()->text() == QStringLiteral("было раньше"); }, 5s));
    // The review panel is there to read, not to type into: the user goes on in the editor.
    QTest::qWait(300);
    EXPECT_TRUE(editor.focused());
    EXPECT_EQ(test::activeWindow(), editor.window());

    voxate.terminate();
    EXPECT_TRUE(voxate.waitForFinished(5000));
}

} // namespace
} // namespace voxate
