// Waiting in a test for something the event loop brings about, on Linux and under Wine alike:
// it needs nothing of Qt but its core.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <chrono>
#include <functional>

namespace voxate::test {

// Runs the event loop until `done` holds or `timeout` passes; returns whether it held.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // Unlike QTest::qWaitFor, which sleeps 10 ms between looks, the event loop stays responsive
    // throughout: other programs that ask this one for something (the clipboard) are answered
    // at once, as they would be by the application.
    QElapsedTimer clock;
    clock.start();
    // Wakes the loop to look again when no event comes.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (clock.elapsed() >= timeout.count())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace voxate::test
