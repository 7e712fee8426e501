#include "single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace voxate {

namespace {
constexpr int kTimeoutMs = 500;
}

// Qt's local server is a named pipe here, open to this user only.
class SingleInstance::Listener {
public:
    QLocalServer server;
};

QString SingleInstance::address(const QString& name) { return name; }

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
    : QObject(parent)
    , _listener(std::make_unique<Listener>()) {
    QLocalServer& server = _listener->server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(name)) {
        // Nobody answered on it, so the pipe is a leftover of an instance that crashed.
        QLocalServer::removeServer(name);
        server.listen(name);
    }
    connect(&server, &QLocalServer::newConnection, this, [this, &server] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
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

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listening() const { return _listener->server.isListening(); }

} // namespace voxate
