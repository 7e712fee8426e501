#pragma once

// Small awaitables the application's flows share.

#include <QCoroSignal>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace voxate {

// Waits until `sender` emits `signal` or `timeout` has passed, measured precisely (a coarse
// timer may fire several percent early); true when the signal came in time.
template <class Sender, class Signal>
QCoro::Task<bool> signalWithin(Sender* sender, Signal signal, std::chrono::milliseconds timeout) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    bool arrived = false;
    // One thing to await: the signal ends the wait early by letting the timer fire at once.
    const QMetaObject::Connection early = QObject::connect(sender, signal, &timer, [&] {
        arrived = true;
        timer.start(0);
    });
    timer.start(timeout);
    co_await qCoro(&timer, &QTimer::timeout);
    QObject::disconnect(early);
    co_return arrived;
}

} // namespace voxate

namespace voxate {

// Waits `duration`, measured precisely: the pauses of the flows have stated lengths.
inline QCoro::Task<> sleepPrecisely(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(&timer, &QTimer::timeout);
}

} // namespace voxate
