// Many dictations in a row into a real editor, as a long day of use: the built program with the
// engine's scripted recogniser, each dictation a different text. Prints how many were
// lost or arrived twice, the memory the program grew by, and the pace. With --busy the editor is
// busy for a random 0-3 s when each dictation arrives, over a clipboard holding a secret of the
// user's: it also prints how often that secret was pasted instead of the dictation. With
// --back-to-back the dictations come in pairs, the second as soon as the first was delivered,
// without waiting for its text to show: into a busy editor the second then comes while the
// editor has not yet read the first.
//
//     soak_bench [dictations] [--busy] [--back-to-back]
//         (300 by default; needs an X display with a window manager and a tray, like
//         desktop_bench)

#include "support/test_support.h"
#include "x11/installed_program.h"
#include "x11/targets_x11.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>
#include <cstring>

namespace voxate {
namespace {

using namespace std::chrono_literals;
using test::Desktop;
using test::Installed;

qint64 residentKilobytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

int soak(Desktop& desktop, int count, bool busy, bool backToBack) {
    test::EngineFolder engine;
    Installed voxate(engine.base());
    const QString heard = engine.root() + QStringLiteral("/heard.txt");
    voxate.setEnvironment(QStringLiteral("VOXATE_DEMO_TEXT_FILE"), heard);
    voxate.setEnvironment(QStringLiteral("VOXATE_ENGINE_SPEED"), QStringLiteral("0"));
    if (!voxate.start())
        return 1;
    const qint64 pid = voxate.process().processId();
    test::waitUntil([&] { return desktop.trayIcon() != 0; });
    QTest::qWait(1500); // the engine loads its model

    test::EditorTarget editor;
    QProcess::execute(QStringLiteral("xdotool"),
                      {"windowactivate", "--sync", QString::number(editor.window())});
    test::waitUntil([&] { return editor.focused(); });

    // What the user copied before: it must come back after each dictation, never be pasted.
    const QString secret = QStringLiteral("секрет пользователя");
    const test::ClipboardOwner earlier(secret.toUtf8());
    QRandomGenerator random(20261215);

    QString expected;
    qint64 memoryAfterWarmUp = 0;
    const int warmUp = std::min(10, count / 10);
    QElapsedTimer clock;
    clock.start();
    for (int run = 0; run < count; ++run) {
        if (run == warmUp) {
            memoryAfterWarmUp = residentKilobytes(pid);
            clock.restart();
        }
        // A different text each time, Russian and Latin, so a lost or doubled one shows.
        const QString text = QStringLiteral("Диктовка номер %1, test %1.").arg(run);
        QFile file(heard);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text.toUtf8());
        file.close();
        desktop.press({"Alt_L", "space"});
        QTest::qWait(650); // speaking, past the shortest recording
        expected += text + QLatin1Char(' ');
        // The first of a pair is not waited for: the second follows it at once.
        const bool firstOfPair = backToBack && run % 2 == 0 && run + 1 < count;
        const bool secondOfPair = backToBack && run % 2 == 1;
        // Busy from before the stop, so that the dictation finds it busy (the window manager
        // gives it the focus all the same); a pair finds it busy once, from the first on.
        if (busy && !secondOfPair)
            editor.stall(std::chrono::milliseconds(random.bounded(3001)));
        if (!firstOfPair)
            editor.expect(expected.size());
        desktop.press({"Alt_L", "space"});
        if (!firstOfPair)
            editor.reached(20s);
        QTest::qWait(150);
    }
    const double minutes = static_cast<double>(clock.elapsed()) / 60000.0;
    QTest::qWait(1000);
    const QString got = editor.text();
    // Counted by the texts themselves: each run's text once, in order.
    int lost = 0, doubled = 0;
    const qsizetype misdelivered = got.count(secret);
    for (int run = 0; run < count; ++run) {
        const QString text = QStringLiteral("Диктовка номер %1, test %1. ").arg(run);
        const qsizetype times = got.count(text);
        lost += times == 0;
        doubled += times > 1;
        if (times != 1)
            std::printf("dictation %d arrived %lld times\n", run, static_cast<long long>(times));
    }
    const qint64 memoryAtEnd = residentKilobytes(pid);
    std::printf("%d dictations%s%s: %d lost, %d duplicated, %lld misdelivered (the user's "
                "clipboard pasted), text exact: %s\n",
                count, busy ? " into an editor busy 0-3 s at each" : "",
                backToBack ? ", back to back" : "", lost, doubled,
                static_cast<long long>(misdelivered), got == expected ? "yes" : "no");
    std::printf("resident memory: %.1f MB after %d warm-up dictations, %.1f MB at the end: "
                "growth %.2f MB (budget < 3 MB)\n",
                static_cast<double>(memoryAfterWarmUp) / 1024.0, warmUp,
                static_cast<double>(memoryAtEnd) / 1024.0,
                static_cast<double>(memoryAtEnd - memoryAfterWarmUp) / 1024.0);
    std::printf("pace: %.1f dictations a minute (each one 0.65 s of speech)\n",
                static_cast<double>(count - warmUp) / minutes);
    std::fflush(stdout);
    if (qEnvironmentVariableIsSet("SOAK_LOG")) {
        QFile log(engine.root() + QStringLiteral("/ui.log"));
        if (log.open(QIODevice::ReadOnly))
            std::printf("%s\n", log.readAll().constData());
    }
    voxate.process().terminate();
    voxate.process().waitForFinished(5000);
    return lost == 0 && doubled == 0 && misdelivered == 0 ? 0 : 2;
}

} // namespace
} // namespace voxate

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    bool busy = false;
    bool backToBack = false;
    for (int i = 2; i < argc; ++i) {
        busy = busy || std::strcmp(argv[i], "--busy") == 0;
        backToBack = backToBack || std::strcmp(argv[i], "--back-to-back") == 0;
    }
    voxate::test::Desktop desktop;
    if (!desktop.open()) {
        std::fprintf(stderr, "soak_bench needs an X display with a window manager and a tray\n");
        return 1;
    }
    return voxate::soak(desktop, count, busy, backToBack);
}
