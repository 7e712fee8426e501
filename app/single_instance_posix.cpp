#include "single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

// A Unix socket of our own rather than Qt's local server: the server would bring Qt's network
// library, and with it Kerberos and the proxy libraries, into memory for one small socket.

namespace voxate {

namespace {

constexpr int kTimeoutMs = 500;
// A request is a word; anything longer without a line end is not one of ours.
constexpr qsizetype kLongestRequest = 4096;

std::optional<sockaddr_un> socketAddress(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return address;
}

int connectTo(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A busy or stuck instance makes the connection, the request and the answer each wait
    // this long at most.
    const timeval timeout{0, kTimeoutMs * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the other end of `fd` runs as this user: requests from, or to, anyone else are refused.
bool peerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::getuid();
}

} // namespace

class SingleInstance::Listener {
public:
    explicit Listener(SingleInstance& owner)
        : _owner(owner) {}

    ~Listener() {
        for (const int client : _clients)
            ::close(client);
        if (_fd >= 0) {
            ::close(_fd);
            ::unlink(QFile::encodeName(_path).constData());
        }
    }

    void listen(const QString& path) {
        const auto address = socketAddress(path);
        if (!address)
            return;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return;
        const auto* where = reinterpret_cast<const sockaddr*>(&*address);
        bool bound = ::bind(fd, where, sizeof *address) == 0;
        if (!bound && errno == EADDRINUSE) {
            // Taken over only when nobody answers on it: what a crashed instance leaves.
            if (const int live = connectTo(*address); live >= 0) {
                ::close(live);
            } else {
                ::unlink(address->sun_path);
                bound = ::bind(fd, where, sizeof *address) == 0;
            }
        }
        if (!bound || ::chmod(address->sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 8) != 0) {
            ::close(fd);
            return;
        }
        _fd = fd;
        _path = path;
        auto* incoming = new QSocketNotifier(fd, QSocketNotifier::Read, &_owner);
        QObject::connect(incoming, &QSocketNotifier::activated, &_owner, [this] { _accept(); });
    }

    bool listening() const { return _fd >= 0; }

private:
    void _accept() {
        for (;;) {
            const int client = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0)
                return;
            if (!peerIsThisUser(client)) {
                ::close(client);
                continue;
            }
            _serve(client);
        }
    }

    void _serve(int client) {
        _clients.insert(client);
        auto* readable = new QSocketNotifier(client, QSocketNotifier::Read, &_owner);
        QObject::connect(readable, &QSocketNotifier::activated, &_owner,
                         [this, readable, client, buffer = QByteArray()]() mutable {
                             if (!_read(client, buffer)) {
                                 readable->setEnabled(false);
                                 readable->deleteLater();
                                 _clients.erase(client);
                                 ::close(client);
                             }
                         });
    }

    // Reads what arrived and answers each whole line; false once the connection is over.
    bool _read(int client, QByteArray& buffer) {
        char chunk[512];
        const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (got == 0)
            return false;
        buffer.append(chunk, got);
        for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
            const QByteArray request = buffer.left(end).trimmed();
            buffer.remove(0, end + 1);
            // Answered first, so the other program can leave while this one acts.
            ::send(client, "ok\n", 3, MSG_NOSIGNAL);
            emit _owner.messageReceived(request);
        }
        return buffer.size() <= kLongestRequest;
    }

    SingleInstance& _owner;
    int _fd = -1;
    QString _path;
    std::set<int> _clients;
};

QString SingleInstance::address(const QString& name) {
    // The runtime folder is the user's own; the temporary folder is shared, so the socket is
    // made readable by its owner only, and the peers are checked besides.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime
                                                                            : QDir::tempPath();
    return QDir(folder).filePath(name);
}

bool SingleInstance::forwardToRunning(const QString& name, const QByteArray& message) {
    const auto address = socketAddress(SingleInstance::address(name));
    if (!address)
        return false;
    const int fd = connectTo(*address);
    if (fd < 0)
        return false;
    if (!peerIsThisUser(fd)) {
        ::close(fd);
        return false;
    }
    const QByteArray line = message + '\n';
    const bool sent = ::send(fd, line.constData(), static_cast<std::size_t>(line.size()),
                             MSG_NOSIGNAL) == line.size();
    // The answer tells that the running instance read the request before we leave.
    char answer[8];
    if (sent)
        ::recv(fd, answer, sizeof answer, 0);
    ::close(fd);
    return sent;
}

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent)
    , _listener(std::make_unique<Listener>(*this)) {
    _listener->listen(address(name));
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listening() const { return _listener->listening(); }

} // namespace voxate
