#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

namespace voxate {

namespace {
constexpr int kTimeoutMs = 500;
}

QString SingleInstance::defaultName() {
    // The home folder names the user on every system, without trusting environment variables.
    const QByteArray home = QDir::homePath().toUtf8();
    return QStringLiteral("voxate-") +
           QString::fromLatin1(
               QCryptographicHash::hash(home, QCryptographicHash::Sha1).toHex().left(12));
}

bool SingleInstance::forwardToRunning(const QString& name, const QByteArray& message) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kTimeoutMs))
        return false;
    socket.write(message + '\n');
    socket.waitForBytesWritten(kTimeoutMs);
    // The answer tells that the running instance read the request before we leave.
    socket.waitForReadyRead(kTimeoutMs);
    return true;
}

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent) {
    // Only this user may talk to the instance.
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server.listen(name)) {
        // Nobody answered on it, so the socket is a leftover of an instance that crashed.
        QLocalServer::removeServer(name);
        _server.listen(name);
    }
    connect(&_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = _server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    emit messageReceived(socket->readLine().trimmed());
                    socket->write("ok\n");
                }
            });
        }
    });
}

} // namespace voxate
