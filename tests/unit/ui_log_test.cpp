/*
 * Checks the interface log against real files in temporary folders: line layout, frame count, size
 * limit at start and choice of folder. The clocks are lambdas that return a fixed time, so whole
 * files can be compared. start() opens the file and writes an opening line of its own,
 * countFrame() adds to a counter, and line() writes that counter and sets it back to zero. The
 * files are read while the writer is still alive, so a line must be readable as soon as line()
 * returns.
 */
#include "ui_log.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace voxate {
namespace {

// Gives empty bytes when the file cannot be opened, so a missing log and an empty one look the
// same to the caller.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(UiLogFormat, TimeFramesLifecycleAndMessage) {
    // The count is right-aligned in four columns, and a longer one widens the line instead of
    // being cut: 42 gets two spaces in front, 12345 none.
    struct Case {
        QTime time;
        qint64 frames;
        const char* expected;
    };
    for (const auto& [time, frames, expected] : {
             Case{QTime(9, 5, 3, 7), 0, "09:05:03.007  кадров:   0  start  msg\n"},
             Case{QTime(23, 59, 59, 999), 42, "23:59:59.999  кадров:  42  start  msg\n"},
             Case{QTime(0, 0, 0, 0), 12345, "00:00:00.000  кадров:12345  start  msg\n"},
         }) {
        EXPECT_EQ(UiLog::format(time, frames, QStringLiteral("start"), QStringLiteral("msg")),
                  QString::fromUtf8(expected));
    }
    // Two is a minimum width: 7 gains a leading zero, 123 keeps its three digits.
    EXPECT_EQ(UiLog::twoDigits(7), "07");
    EXPECT_EQ(UiLog::twoDigits(123), "123");
}

class UiLogWriterTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("ui.log")); }
    void prefill(qint64 bytes) const {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes reach the disk when `file` is destroyed at the end of this function, so a
        // writer started afterwards sees the full size.
        file.write(QByteArray(bytes, 'x'));
    }
    QTemporaryDir dir;
    UiLog::Writer writer{[] { return QTime(12, 0, 0, 5); }};
};

TEST_F(UiLogWriterTest, CountsFramesBetweenLinesAndCarriesTheLifecycle) {
    writer.start(dir.path());
    writer.countFrame();
    writer.countFrame();
    // Takes both counted frames; the next line, with no frame in between, shows 0.
    writer.line(QStringLiteral("панель скрыта"));
    writer.line(QStringLiteral("вторая в том же кадре"));
    writer.setLifecycle(QStringLiteral("inactive"));
    writer.line(QStringLiteral("жизненный цикл: inactive"));
    EXPECT_EQ(QString::fromUtf8(readAll(path())),
              "12:00:00.005  кадров:   0  start  журнал интерфейса открыт\n"
              "12:00:00.005  кадров:   2  start  панель скрыта\n"
              "12:00:00.005  кадров:   0  start  вторая в том же кадре\n"
              "12:00:00.005  кадров:   0  inactive  жизненный цикл: inactive\n");
}

TEST_F(UiLogWriterTest, AppendsAcrossRunsUpToOneMebibyte) {
    // The limit itself still counts as small enough; the next test goes one byte over it and loses
    // the old content.
    prefill(UiLog::kMaxBytesAtStart);
    writer.start(dir.path());
    EXPECT_GT(readAll(path()).size(), UiLog::kMaxBytesAtStart) << "kept and appended to";
}

TEST_F(UiLogWriterTest, StartsAfreshWhenLarger) {
    prefill(UiLog::kMaxBytesAtStart + 1);
    writer.start(dir.path());
    EXPECT_EQ(readAll(path()), "12:00:00.005  кадров:   0  start  журнал интерфейса открыт\n");
}

TEST_F(UiLogWriterTest, ASecondStartChangesNothing) {
    writer.start(dir.path());
    QTemporaryDir other;
    writer.start(other.path());
    EXPECT_FALSE(QFile::exists(other.filePath(QStringLiteral("ui.log"))));
    // One newline means the opening line was written once, by the first start.
    EXPECT_EQ(readAll(path()).count('\n'), 1);
}

// A folder nothing can be written in, not even by the administrator: one under a plain file.
QString unwritableFolder(const QTemporaryDir& dir) {
    QFile file(dir.filePath(QStringLiteral("plain")));
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and so compiles
    // only in void functions.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return file.fileName() + QStringLiteral("/folder");
}

TEST_F(UiLogWriterTest, StaysQuietWhenOffOrUnwritable) {
    writer.line(QStringLiteral("before start"));
    EXPECT_FALSE(QFile::exists(path()));
    UiLog::Writer nowhere{[] { return QTime(12, 0, 0, 5); }, unwritableFolder(dir)};
    nowhere.start(dir.filePath(QStringLiteral("no/such/folder")));
    nowhere.line(QStringLiteral("lost, silently"));
    SUCCEED();
}

TEST_F(UiLogWriterTest, AnEngineFolderThatCannotBeWrittenSendsTheLogToTheUsersFolder) {
    // Neither `user` nor `voxate` exists yet, so the writer has to create both levels before it
    // can open the file.
    const QString fallback = dir.filePath(QStringLiteral("user/voxate"));
    UiLog::Writer installed{[] { return QTime(12, 0, 0, 5); }, fallback};
    installed.start(unwritableFolder(dir));
    installed.line(QStringLiteral("панель скрыта"));
    EXPECT_EQ(QString::fromUtf8(readAll(fallback + QStringLiteral("/ui.log"))),
              "12:00:00.005  кадров:   0  start  журнал интерфейса открыт\n"
              "12:00:00.005  кадров:   0  start  панель скрыта\n");
    EXPECT_TRUE(UiLog::userFolder().endsWith(QStringLiteral("/voxate")));
}

TEST(UiLogFrames, CountsTheFramesWindowsDraw) {
    QTemporaryDir dir;
    UiLog::Writer writer{[] { return QTime(1, 2, 3, 4); }};
    writer.start(dir.path());
    QWindow window;
    window.resize(50, 50);
    window.show();
    for (int i = 0; i < 3; ++i) {
        window.requestUpdate();
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
    writer.line(QStringLiteral("after"));
    const QList<QByteArray> lines = readAll(dir.filePath(QStringLiteral("ui.log"))).split('\n');
    ASSERT_GE(lines.size(), 2);
    // How many frames get drawn depends on the platform, so only a count of zero is ruled out.
    // Entry 0 is the opening line, entry 1 is "after".
    EXPECT_FALSE(lines[1].startsWith("01:02:03.004  кадров:   0")) << lines[1].toStdString();
}

} // namespace
} // namespace voxate
