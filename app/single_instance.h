#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>

namespace voxate {

// One Voxate per user: the first instance listens on a local socket named for the user; a
// later one hands its request to it and leaves, so there is never a second engine or a second
// claim on the hotkey.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // The socket name of this user's instance.
    static QString defaultName();

    // Sends `message` to the running instance; true when one took it.
    static bool forwardToRunning(const QString& name, const QByteArray& message);

    // Listens as the running instance; a socket left behind by a crashed one is replaced.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);

    bool listening() const { return _server.isListening(); }

signals:
    void messageReceived(const QByteArray& message);

private:
    QLocalServer _server;
};

} // namespace voxate
