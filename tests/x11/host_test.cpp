// The real program on a real display: it loads the application library, starts the reference
// engine beside it and keeps running until it is ended.

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace voxate {
namespace {

using test::waitUntil;

// Process ids of the children of `parent` whose command line mentions `needle`.
QList<qint64> childrenRunning(qint64 parent, const QByteArray& needle) {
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
        if (rest.size() > 1 && rest[1].toLongLong() == parent && cmdline.readAll().contains(needle))
            found.append(pid);
    }
    return found;
}

bool alive(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

TEST(Host, StartsTheReferenceEngineAndRunsUntilEnded) {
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
        engines = childrenRunning(voxate.processId(), "engine.py");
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
