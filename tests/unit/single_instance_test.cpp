#include "single_instance.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace voxate {
namespace {

using namespace std::chrono_literals;
using Forwarded = SingleInstance::Forwarded;

QString uniqueName() {
    static std::atomic<int> counter = 0;
    return QStringLiteral("voxate-test-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(counter++);
}

// Forwards from a thread of its own, as a second program would, while this thread serves the
// running instance.
std::future<Forwarded> forwardAside(const QString& name, const QByteArray& message,
                                    std::chrono::milliseconds bound = 5s) {
    return std::async(std::launch::async,
                      [=] { return SingleInstance::forwardToRunning(name, message, bound); });
}

Forwarded resultOf(std::future<Forwarded>& forwarded) {
    EXPECT_TRUE(
        test::waitUntil([&] { return forwarded.wait_for(0s) == std::future_status::ready; }));
    return forwarded.get();
}

TEST(SingleInstance, ASecondInstanceHandsItsRequestToTheFirst) {
    const QString name = uniqueName();
    EXPECT_EQ(SingleInstance::forwardToRunning(name, "settings"), Forwarded::noneThere)
        << "nobody runs yet";

    SingleInstance first(name);
    ASSERT_TRUE(first.listening());
    QSignalSpy received(&first, &SingleInstance::messageReceived);
    auto forwarded = forwardAside(name, "settings");
    EXPECT_EQ(resultOf(forwarded), Forwarded::taken);
    ASSERT_TRUE(test::waitUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(received.first().first().toByteArray(), "settings");
}

TEST(SingleInstance, OfTwoClaimsOnlyOneListensUntilTheFirstEnds) {
    const QString name = uniqueName();
    auto first = std::make_unique<SingleInstance>(name);
    ASSERT_TRUE(first->listening());
    // Not listening yet is not free: the claim, not the socket, decides.
    EXPECT_FALSE(SingleInstance(name).listening());
    first.reset();
    EXPECT_TRUE(SingleInstance(name).listening()) << "the claim goes with its holder";
}

TEST(SingleInstance, TakesOverASocketLeftBehindButNeverARunningOne) {
    // What a crashed instance leaves: the socket's file, with nobody listening.
    const QString name = uniqueName();
    QFile leftover(SingleInstance::address(name));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    SingleInstance first(name);
    EXPECT_TRUE(first.listening());

    // A second start must not steal the socket of a running one.
    SingleInstance second(name);
    EXPECT_FALSE(second.listening());
    QSignalSpy received(&first, &SingleInstance::messageReceived);
    auto forwarded = forwardAside(name, "settings");
    EXPECT_EQ(resultOf(forwarded), Forwarded::taken);
    EXPECT_TRUE(test::waitUntil([&] { return received.count() == 1; }));
}

TEST(SingleInstance, AnInstanceThatDoesNotAnswerKeepsALaterStartOnlyForTheBound) {
    // The running instance's thread is busy here, as a stopped or hung program's would be:
    // nothing serves its socket while the start waits.
    const QString name = uniqueName();
    SingleInstance first(name);
    ASSERT_TRUE(first.listening());
    const SingleInstance::Start start = SingleInstance::start(name, "settings", 300ms);
    EXPECT_EQ(start.outcome, SingleInstance::Outcome::unanswered);
    EXPECT_EQ(start.instance, nullptr);
}

TEST(SingleInstance, AStartRunsOrHandsOverAsTheClaimSays) {
    const QString name = uniqueName();
    SingleInstance::Start first = SingleInstance::start(name, "settings");
    ASSERT_EQ(first.outcome, SingleInstance::Outcome::running);
    ASSERT_TRUE(first.instance && first.instance->listening());
    QSignalSpy received(first.instance.get(), &SingleInstance::messageReceived);

    auto second = std::async(std::launch::async,
                             [&] { return SingleInstance::start(name, "settings").outcome; });
    ASSERT_TRUE(test::waitUntil([&] { return second.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(second.get(), SingleInstance::Outcome::handedOver);
    EXPECT_TRUE(test::waitUntil([&] { return received.count() == 1; }));

    // Once the running instance is gone, the next start runs.
    first.instance.reset();
    EXPECT_EQ(SingleInstance::start(name, "settings").outcome, SingleInstance::Outcome::running);
}

TEST(SingleInstance, ARequestWithoutALineEndIsDroppedAndTheNextOneServed) {
    const QString name = uniqueName();
    SingleInstance first(name);
    ASSERT_TRUE(first.listening());
    QSignalSpy received(&first, &SingleInstance::messageReceived);
    // 64 KB without a line end, then whole lines: the endless one is cut off unread, the
    // instance goes on serving.
    auto endless = forwardAside(name, QByteArray(64 * 1024, 'x'));
    EXPECT_NE(resultOf(endless), Forwarded::taken);
    auto settings = forwardAside(name, "settings");
    EXPECT_EQ(resultOf(settings), Forwarded::taken);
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
