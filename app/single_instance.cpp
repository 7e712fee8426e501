#include "single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

namespace voxate {

QString SingleInstance::defaultName() {
    // The home folder names the user on every system, without trusting environment variables.
    const QByteArray home = QDir::homePath().toUtf8();
    return QStringLiteral("voxate-") +
           QString::fromLatin1(
               QCryptographicHash::hash(home, QCryptographicHash::Sha1).toHex().left(12));
}

SingleInstance::Start SingleInstance::start(const QString& name, const QByteArray& request,
                                            std::chrono::milliseconds bound) {
    const QDeadlineTimer deadline(bound);
    for (;;) {
        auto instance = std::make_unique<SingleInstance>(name);
        if (instance->listening())
            return {Outcome::running, std::move(instance)};
        instance.reset();
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        switch (forwardToRunning(name, request, left)) {
        case Forwarded::taken:
            return {Outcome::handedOver, nullptr};
        case Forwarded::unanswered:
            return {Outcome::unanswered, nullptr};
        case Forwarded::noneThere:
            // The claim's holder is not listening yet, or has just ended: the claim is tried
            // again, so that a start never runs beside another and never waits for nobody.
            if (deadline.hasExpired())
                return {Outcome::unanswered, nullptr};
            QThread::msleep(20);
            break;
        }
    }
}

} // namespace voxate
