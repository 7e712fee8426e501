// The program as a user meets it, timed on the current X display (with a window manager and the
// tray host `trayer`; see the README): process start to tray icon and hotkey ready, Alt+Space to
// the panel shown with the focus, the engine's `result` line to the text in another program's
// editor, and the CPU, wake-ups and memory of an idle Voxate with its panel hidden after it
// has shown every kind of window.
// Prints figures only.

#include "support/test_support.h"
#include "x11/installed_program.h"
#include "x11/targets_x11.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <unistd.h>

namespace voxate {
namespace {

using namespace std::chrono_literals;
using test::Desktop;
using test::Installed;

qint64 steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void report(const char* what, std::vector<double> values, const char* budget) {
    if (values.empty()) {
        std::printf("%-44s no measurement\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    std::printf("%-44s median %7.1f ms  min %7.1f  max %7.1f  (%zu runs; budget %s)\n", what,
                median, values.front(), values.back(), n, budget);
    std::fflush(stdout);
}

// Polls `done` without running the event loop (nothing of ours takes part), every 0.5 ms.
std::optional<double> timeUntil(qint64 since, const std::function<bool()>& done,
                                std::chrono::milliseconds timeout = 10s) {
    const qint64 deadline = since + std::chrono::nanoseconds(timeout).count();
    while (steadyNanoseconds() < deadline) {
        if (done())
            return (steadyNanoseconds() - since) / 1e6;
        QThread::usleep(500);
    }
    return std::nullopt;
}

// A copy of the program with the timed relay in front of the engine.
struct Setup {
    Setup()
        : engine("timed_engine.py")
        , voxate(engine.base()) {
        const QString relayed = engine.root() + QStringLiteral("/relayed");
        QDir().mkpath(relayed);
        QFile::copy(QStringLiteral(VOXATE_TEST_ENGINE), relayed + QStringLiteral("/voxate-engine"));
        engine.write(QStringLiteral("heard.txt"), "проверка связи");
        voxate.setEnvironment(QStringLiteral("VOXATE_DEMO_TEXT_FILE"),
                              engine.root() + QStringLiteral("/heard.txt"));
    }
    test::EngineFolder engine;
    Installed voxate;
};

void startUp(Desktop& desktop) {
    std::vector<double> runs;
    for (int run = 0; run < 8; ++run) {
        Setup setup;
        const qint64 start = steadyNanoseconds();
        if (!setup.voxate.start())
            break;
        // The Shell takes the hotkey before it puts up the tray icon.
        if (const auto ms = timeUntil(start, [&] {
                const unsigned long icon = desktop.trayIcon();
                return icon && desktop.viewable(icon);
            }))
            runs.push_back(*ms);
        setup.voxate.process().terminate();
        setup.voxate.process().waitForFinished(5000);
    }
    report("start → tray icon and hotkey ready", runs, "< 400 ms");
}

std::optional<qint64> lastResultStamp(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    bool ok = false;
    const qint64 stamp = lines.last().toLongLong(&ok);
    return ok ? std::optional(stamp) : std::nullopt;
}

qint64 procField(qint64 pid, const QString& file, const QByteArray& key) {
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(file));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    return 0;
}

// CPU ticks (user + system) and context switches of every thread of `pid`.
std::pair<qint64, qint64> activity(qint64 pid) {
    qint64 ticks = 0, switches = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + "/" + task + "/stat");
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray fields = stat.readAll();
            const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
            if (rest.size() > 12)
                ticks += rest[11].toLongLong() + rest[12].toLongLong();
        }
        switches += procField(pid, "task/" + task + "/status", "voluntary_ctxt_switches:");
        switches += procField(pid, "task/" + task + "/status", "nonvoluntary_ctxt_switches:");
    }
    return {ticks, switches};
}

void dictations(Desktop& desktop) {
    Setup setup;
    const QString results = setup.engine.root() + QStringLiteral("/results.txt");
    if (!setup.voxate.start())
        return;
    const qint64 pid = setup.voxate.process().processId();
    test::waitUntil([&] { return desktop.trayIcon() != 0; });
    QTest::qWait(1500); // the engine loads its model
    const double atStart = static_cast<double>(procField(pid, "status", "VmRSS:")) / 1024.0;

    test::EditorTarget editor;
    std::vector<double> shown, delivered;
    for (int run = 0; run < 12; ++run) {
        editor.clear();
        QProcess::execute(QStringLiteral("xdotool"),
                          {"windowactivate", "--sync", QString::number(editor.window())});
        test::waitUntil([&] { return editor.focused(); });
        QTest::qWait(300);

        const qint64 press = steadyNanoseconds();
        desktop.press({"Alt_L", "space"});
        const auto ms = timeUntil(press, [&] {
            const unsigned long active = desktop.activeWindow();
            return active && desktop.processOf(active) == pid && desktop.viewable(active);
        });
        if (ms)
            shown.push_back(*ms);
        QTest::qWait(800); // speaking
        const auto before = lastResultStamp(results);
        editor.expect(QStringLiteral("Проверка связи ").size());
        desktop.press({"Alt_L", "space"});
        const auto reached = editor.reached(10s);
        const auto stamp = lastResultStamp(results);
        if (reached && stamp && stamp != before)
            delivered.push_back((*reached - *stamp) / 1e6);
        QTest::qWait(500); // the review panel comes up
    }
    report("Alt+Space → panel shown with the focus", shown, "≤ 50 ms median");
    report("engine result line → text in the editor", delivered, "≤ 80 ms median");

    // The settings once, from the tray menu's "Настройки" (second from the end), then closed:
    // the biggest window the program shows must not stay in its memory.
    desktop.press({"Escape"});
    QTest::qWait(500);
    QProcess::execute(
        QStringLiteral("xdotool"),
        {"mousemove", "--window", QString::number(desktop.trayIcon()), "8", "8", "click", "3"});
    QTest::qWait(500);
    QProcess::execute(QStringLiteral("xdotool"), {"key", "--delay", "80", "Up", "Up", "Return"});
    QTest::qWait(1500);
    desktop.press({"Escape"});

    // Idle, with the panel hidden.
    QProcess::execute(QStringLiteral("xdotool"),
                      {"windowactivate", "--sync", QString::number(editor.window())});
    QTest::qWait(3000);
    const auto [ticksBefore, switchesBefore] = activity(pid);
    QThread::sleep(10);
    const auto [ticksAfter, switchesAfter] = activity(pid);
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::printf("idle, panel hidden, 10 s: CPU %.2f %% of one core, %.1f wake-ups/s "
                "(context switches of all threads; budget < 0.1 %%, no timer wake-ups)\n",
                100.0 * static_cast<double>(ticksAfter - ticksBefore) * tick / 10.0,
                static_cast<double>(switchesAfter - switchesBefore) / 10.0);
    const double ours = static_cast<double>(procField(pid, "status", "VmRSS:")) / 1024.0;

    // The yardstick, on the same desktop: a bare Qt application with a tray icon; and the same
    // once it has drawn its menu, as text costs memory of its own (shaping, glyphs, fonts).
    const auto bareTray = [&](const QStringList& arguments) {
        QProcess bare;
        bare.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bare_tray"),
                   arguments);
        bare.waitForStarted();
        test::waitUntil([&] { return desktop.trayIcon("bare_tray") != 0; });
        QTest::qWait(3000);
        const double resident =
            static_cast<double>(procField(bare.processId(), "status", "VmRSS:")) / 1024.0;
        bare.kill();
        bare.waitForFinished();
        test::waitUntil([&] { return desktop.trayIcon("bare_tray") == 0; });
        return resident;
    };
    const double yardstick = bareTray({});
    const double withText = bareTray({QStringLiteral("--menu")});
    std::printf("resident memory, idle with the tray icon after dictations and the settings: "
                "%.1f MB (%.1f MB at start); a bare Qt tray application: %.1f MB (%.1f MB once "
                "it has drawn its menu); %.2f× (budget ≤ 1.30×; %.2f× the one with its menu "
                "drawn)\n",
                ours, atStart, yardstick, withText, yardstick > 0 ? ours / yardstick : 0.0,
                withText > 0 ? ours / withText : 0.0);
    std::fflush(stdout);
}

} // namespace
} // namespace voxate

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    voxate::test::Desktop desktop;
    if (!desktop.open()) {
        std::fprintf(stderr, "desktop_bench needs an X display with a window manager and a tray\n");
        return 1;
    }
    voxate::startUp(desktop);
    voxate::dictations(desktop);
    return 0;
}
