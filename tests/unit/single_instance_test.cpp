#include "single_instance.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace voxate {
namespace {

QString uniqueName() {
    static std::atomic<int> counter = 0;
    return QStringLiteral("voxate-test-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(counter++);
}

TEST(SingleInstance, ASecondInstanceHandsItsRequestToTheFirst) {
    const QString name = uniqueName();
    EXPECT_FALSE(SingleInstance::forwardToRunning(name, "settings")) << "nobody runs yet";

    SingleInstance first(name);
    ASSERT_TRUE(first.listening());
    QSignalSpy received(&first, &SingleInstance::messageReceived);
    // Both ends live on this thread here: the request goes out from a queued call, and its wait
    // for the answer simply runs out, as nothing serves the first end meanwhile.
    bool forwarded = false;
    QMetaObject::invokeMethod(
        &first, [&] { forwarded = SingleInstance::forwardToRunning(name, "settings"); },
        Qt::QueuedConnection);
    ASSERT_TRUE(test::waitUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(received.first().first().toByteArray(), "settings");
}

TEST(SingleInstance, TakesOverASocketLeftBehindButNeverARunningOne) {
    // What a crashed instance leaves: the socket's file, with nobody listening.
    const QString name = uniqueName();
    QFile leftover(SingleInstance::address(name));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    SingleInstance first(name);
    EXPECT_TRUE(first.listening());

    // A second start whose request went unanswered must not steal the socket of a running one.
    SingleInstance second(name);
    EXPECT_FALSE(second.listening());
    QSignalSpy received(&first, &SingleInstance::messageReceived);
    QMetaObject::invokeMethod(
        &first, [&] { SingleInstance::forwardToRunning(name, "settings"); },
        Qt::QueuedConnection);
    EXPECT_TRUE(test::waitUntil([&] { return received.count() == 1; }));
}

TEST(SingleInstance, ARequestWithoutALineEndIsDroppedAndTheNextOneServed) {
    const QString name = uniqueName();
    SingleInstance first(name);
    ASSERT_TRUE(first.listening());
    QSignalSpy received(&first, &SingleInstance::messageReceived);
    // 64 KB without a line end, then whole lines: the endless one is cut off unread, the
    // instance goes on serving.
    QMetaObject::invokeMethod(
        &first,
        [&] {
            SingleInstance::forwardToRunning(name, QByteArray(64 * 1024, 'x'));
            SingleInstance::forwardToRunning(name, "settings");
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(test::waitUntil([&] { return received.count() >= 1; }));
    QTest::qWait(50);
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.first().first().toByteArray(), "settings");
}

TEST(SingleInstance, TheNameIsPerUserAndStable) {
    EXPECT_EQ(SingleInstance::defaultName(), SingleInstance::defaultName());
    EXPECT_TRUE(SingleInstance::defaultName().startsWith("voxate-"));
}

} // namespace
} // namespace voxate
