// The real program on a real display: it loads the application library, starts the engine
// beside it and keeps running until it is ended.

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

namespace voxate {
namespace {

using test::waitUntil;

// Whether a command line, as /proc gives it, is an engine's: the native program, or a Python
// engine through its interpreter.
bool isEngine(const QByteArray& command) {
    return command.left(command.indexOf('\0')).endsWith("/voxate-engine") ||
           command.contains("engine.py");
}

// Process ids of the engines that `parent` started.
QList<qint64> enginesRunning(qint64 parent) {
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // The parent's id is the fourth field, after the name in parentheses.
        const QByteArray fields = stat.readAll();
        const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[1].toLongLong() == parent && isEngine(cmdline.readAll()))
            found.append(pid);
    }
    return found;
}

bool alive(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

// Engine processes started for the data folder `engineHome`, whichever program started them.
QList<qint64> enginesFor(const QString& engineHome) {
    const QByteArray variable = "VOXATE_ENGINE_HOME=" + engineHome.toUtf8() + '\0';
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!isPid || !cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly))
            continue;
        if (isEngine(cmdline.readAll()) && environ.readAll().contains(variable))
            found.append(pid);
    }
    return found;
}

// The program as a user starts it, with a home of its own (one instance per user) and the
// engine's stand-in recogniser; what it prints on its error output is kept.
class Start {
public:
    explicit Start(const QTemporaryDir& home) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("VOXATE_ENGINE_HOME"), home.path());
        environment.insert(QStringLiteral("VOXATE_ENGINE_DEMO"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(VOXATE_BIN_DIR "/voxate"), {});
    }
    ~Start() {
        if (process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process.processId()), SIGCONT);
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QString errors() {
        _errors += QString::fromUtf8(process.readAllStandardError());
        return _errors;
    }
    bool handedOver() {
        return process.state() == QProcess::NotRunning &&
               process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QProcess process;

private:
    QString _errors;
};

TEST(Host, TwoStartsAtTheSameMomentLeaveOneProgramWithOneEngine) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
    // The race is decided anew in every round, at whatever point of the start-up each
    // program happens to be.
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir home;
        Start first(home);
        Start second(home);
        ASSERT_TRUE(first.process.waitForStarted() && second.process.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return first.handedOver() || second.handedOver(); }))
            << "neither start handed over to the other";
        Start& survivor = first.handedOver() ? second : first;
        ASSERT_TRUE(waitUntil([&] { return !enginesFor(home.path()).isEmpty(); }));
        EXPECT_EQ(survivor.process.state(), QProcess::Running) << survivor.errors().toStdString();
        EXPECT_EQ(enginesFor(home.path()).size(), 1);
        EXPECT_EQ(enginesRunning(survivor.process.processId()).size(), 1);
    }
}

// A first instance that is not there to answer, as the system leaves it.
struct LeftFirst {
    const char* how;
    int signal;
    // Whether the next start runs by itself; if not, it says that the first does not answer.
    bool nextRuns;
};

void PrintTo(const LeftFirst& left, std::ostream* out) { *out << left.how; }

class HostAfterFirst : public testing::TestWithParam<LeftFirst> {};

TEST_P(HostAfterFirst, TheNextStartIsNeverSwallowed) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
    QTemporaryDir home;
    Start first(home);
    ASSERT_TRUE(waitUntil([&] { return !enginesFor(home.path()).isEmpty(); }));
    ::kill(static_cast<pid_t>(first.process.processId()), GetParam().signal);

    Start next(home);
    if (GetParam().nextRuns) {
        EXPECT_TRUE(waitUntil([&] { return !enginesRunning(next.process.processId()).isEmpty(); }))
            << next.errors().toStdString();
        EXPECT_EQ(next.process.state(), QProcess::Running);
        return;
    }
    EXPECT_TRUE(
        waitUntil([&] { return next.errors().contains("не отвечает"); }, std::chrono::seconds(30)))
        << "the start waits without an end or a word: " << next.errors().toStdString();
    EXPECT_TRUE(enginesRunning(next.process.processId()).isEmpty());
    next.process.kill();
    next.process.waitForFinished(5000);

    // Once the first answers again, a start hands its request to it and leaves.
    ::kill(static_cast<pid_t>(first.process.processId()), SIGCONT);
    Start again(home);
    EXPECT_TRUE(waitUntil([&] { return again.handedOver(); })) << again.errors().toStdString();
    EXPECT_EQ(first.process.state(), QProcess::Running);
    EXPECT_EQ(enginesFor(home.path()).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Left, HostAfterFirst,
                         testing::Values(LeftFirst{"stopped", SIGSTOP, false},
                                         LeftFirst{"killed", SIGKILL, true}),
                         [](const auto& info) { return std::string(info.param.how); });

TEST(Host, StartsTheEngineAndRunsUntilEnded) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
    QTemporaryDir home;
    QProcess voxate;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VOXATE_ENGINE_HOME"), home.path());
    // A home of its own, so that a Voxate the developer runs doesn't count as this one's
    // running instance.
    environment.insert(QStringLiteral("HOME"), home.path());
    voxate.setProcessEnvironment(environment);
    voxate.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    voxate.start(QStringLiteral(VOXATE_BIN_DIR "/voxate"), {});
    ASSERT_TRUE(voxate.waitForStarted());

    QList<qint64> engines;
    ASSERT_TRUE(waitUntil([&] {
        engines = enginesRunning(voxate.processId());
        return !engines.isEmpty();
    }));
    EXPECT_EQ(engines.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(home.path() + "/history.sqlite3"); }))
        << "the engine came up and opened its data folder";

    EXPECT_FALSE(voxate.waitForFinished(1500)) << "keeps running: " << voxate.exitCode();
    ASSERT_EQ(voxate.state(), QProcess::Running);

    voxate.terminate();
    ASSERT_TRUE(voxate.waitForFinished(5000));
    // With its parent gone the engine reads the end of its input and leaves by itself.
    EXPECT_TRUE(waitUntil([&] { return !alive(engines.first()); }, std::chrono::seconds(5)));
}

} // namespace
} // namespace voxate
