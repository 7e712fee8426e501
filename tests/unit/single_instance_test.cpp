#include "single_instance.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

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

TEST(SingleInstance, TakesOverASocketLeftBehind) {
    // What a crashed instance leaves: the socket's file, with nobody listening.
    const QString name = uniqueName();
    QFile leftover(QDir::temp().filePath(name));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    SingleInstance next(name);
    EXPECT_TRUE(next.listening());
}

TEST(SingleInstance, TheNameIsPerUserAndStable) {
    EXPECT_EQ(SingleInstance::defaultName(), SingleInstance::defaultName());
    EXPECT_TRUE(SingleInstance::defaultName().startsWith("voxate-"));
}

} // namespace
} // namespace voxate
