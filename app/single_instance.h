#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace voxate {

// One Voxate per user: the first instance listens on a local socket named for the user; a
// later one hands its request to it and leaves, so there is never a second engine or a second
// claim on the hotkey. Requests are single lines, each answered with "ok".
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // The socket name of this user's instance.
    static QString defaultName();
    // Where the instance of `name` listens: a socket file in the user's runtime folder (the
    // temporary folder without one), a pipe's name on Windows.
    static QString address(const QString& name);

    // Sends `message` to the running instance; true when one of this user's took it.
    static bool forwardToRunning(const QString& name, const QByteArray& message);

    // Listens as the running instance; a socket left behind by a crashed one is replaced.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    bool listening() const;

signals:
    void messageReceived(const QByteArray& message);

private:
    // The system's half: the listening socket and the connections being read.
    class Listener;
    std::unique_ptr<Listener> _listener;
};

} // namespace voxate
