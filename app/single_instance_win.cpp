#include "single_instance.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>
#include <mutex>
#include <set>

#include <windows.h>

namespace voxate {

namespace {

// The claim on being the running instance: a named mutex owned by the thread that claims it,
// the program's main thread, which lives as long as the program. The system hands an owned
// mutex on, marked abandoned, once its owner ends in any way, so a crash never blocks the next
// start. The pipe alone cannot decide it: Qt's local server does not ask for
// the first instance of a pipe, so two servers can listen on one name at the same time.
class Claim {
public:
    explicit Claim(const QString& name)
        : _name(name)
        , _mutex(::CreateMutexW(
              nullptr, FALSE,
              reinterpret_cast<const wchar_t*>((QStringLiteral("Local\\") + name).utf16()))) {
        if (!_mutex)
            return;
        // A mutex can be taken again by the thread that owns it, so a second claim from this
        // process is refused here rather than by the system.
        const std::lock_guard lock(heldHereGuard());
        if (heldHere().contains(name))
            return;
        const DWORD waited = ::WaitForSingleObject(_mutex, 0);
        _owned = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        if (_owned)
            heldHere().insert(name);
    }
    ~Claim() {
        if (_owned) {
            ::ReleaseMutex(_mutex);
            const std::lock_guard lock(heldHereGuard());
            heldHere().erase(_name);
        }
        if (_mutex)
            ::CloseHandle(_mutex);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    bool owned() const { return _owned; }

private:
    static std::set<QString>& heldHere() {
        static std::set<QString> names;
        return names;
    }
    static std::mutex& heldHereGuard() {
        static std::mutex guard;
        return guard;
    }

    QString _name;
    HANDLE _mutex;
    bool _owned = false;
};

int millisecondsLeft(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1));
}

} // namespace

// Qt's local server is a named pipe here, open to this user only. The server is declared after
// the claim, so that it closes before the claim is given up.
class SingleInstance::Listener {
public:
    explicit Listener(const QString& name)
        : claim(name) {}

    Claim claim;
    QLocalServer server;
};

QString SingleInstance::address(const QString& name) { return name; }

SingleInstance::Forwarded SingleInstance::forwardToRunning(const QString& name,
                                                           const QByteArray& message,
                                                           std::chrono::milliseconds bound) {
    const QDeadlineTimer deadline(bound);
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(millisecondsLeft(deadline)))
        return Forwarded::noneThere;
    socket.write(message + '\n');
    if (!socket.waitForBytesWritten(millisecondsLeft(deadline)))
        return Forwarded::unanswered;
    // The answer tells that the running instance read the request before we leave; a pipe
    // whose server is stopped accepts the request but never answers.
    while (!socket.canReadLine()) {
        if (deadline.hasExpired())
            return Forwarded::unanswered;
        if (!socket.waitForReadyRead(millisecondsLeft(deadline)))
            return socket.state() == QLocalSocket::UnconnectedState ? Forwarded::noneThere
                                                                    : Forwarded::unanswered;
    }
    return socket.readLine() == "ok\n" ? Forwarded::taken : Forwarded::unanswered;
}

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent)
    , _listener(std::make_unique<Listener>(name)) {
    if (!_listener->claim.owned())
        return;
    QLocalServer& server = _listener->server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(name))
        return;
    connect(&server, &QLocalServer::newConnection, this, [this, &server] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    const QByteArray request = socket->readLine().trimmed();
                    // Answered first, so the other program can leave while this one acts.
                    socket->write("ok\n");
                    socket->flush();
                    emit messageReceived(request);
                }
            });
        }
    });
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listening() const { return _listener->server.isListening(); }

} // namespace voxate
