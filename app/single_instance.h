#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace voxate {

// One Voxate per user. Which start runs is decided by a claim the system gives to one process
// at a time and takes back when that process ends, however it ends (a lock on a file here, a
// named mutex on Windows): of two starts at the same moment exactly one wins, and a crashed
// instance leaves nothing that blocks the next. The winner listens on a local socket named for
// the user; a later start hands its request to it and leaves, so there is never a second engine
// or a second claim on the hotkey. Requests are single lines, each answered with "ok".
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // How long a later start waits for the running instance to take its request: one that
    // answers does so at once, one that is stopped or hangs must not keep the start waiting.
    static constexpr std::chrono::milliseconds kAnswerBound{5000};

    enum class Forwarded {
        taken,      // the running instance read the request and answered
        noneThere,  // nobody listens: no instance, or one that is only starting or ending
        unanswered, // something listens but did not answer within the bound
    };

    // How a start went: it is the running instance, it handed its request over, or the running
    // instance did not answer.
    enum class Outcome { running, handedOver, unanswered };
    struct Start {
        Outcome outcome;
        // Set when `outcome` is `running`.
        std::unique_ptr<SingleInstance> instance;
    };

    // The socket name of this user's instance.
    static QString defaultName();
    // Where the instance of `name` listens: a socket file in the user's runtime folder (the
    // temporary folder without one), a pipe's name on Windows.
    static QString address(const QString& name);

    // Becomes the running instance of `name`, or hands `request` to the one that runs; waits
    // `bound` at most for that one to answer (also while it is only starting).
    static Start start(const QString& name, const QByteArray& request,
                       std::chrono::milliseconds bound = kAnswerBound);

    // Sends `message` to the running instance, waiting `bound` at most.
    static Forwarded forwardToRunning(const QString& name, const QByteArray& message,
                                      std::chrono::milliseconds bound = kAnswerBound);

    // Claims `name` and listens as its running instance; `listening()` is false when another
    // process holds the claim. A socket left behind by a crashed instance is replaced.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    bool listening() const;

signals:
    void messageReceived(const QByteArray& message);

private:
    // The system's half: the claim, the listening socket and the connections being read.
    class Listener;
    std::unique_ptr<Listener> _listener;
};

} // namespace voxate
