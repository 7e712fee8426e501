#include "single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

// A Unix socket of our own rather than Qt's local server: the server would bring Qt's network
// library, and with it Kerberos and the proxy libraries, into memory for one small socket.

namespace voxate {

namespace {

// A request is a word; anything longer without a line end is not one of ours.
constexpr qsizetype kLongestRequest = 4096;

// A file descriptor that is closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : _fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    int release() { return std::exchange(_fd, -1); }
    void reset(int fd = -1) {
        if (_fd >= 0)
            ::close(_fd);
        _fd = fd;
    }

private:
    int _fd;
};

std::optional<sockaddr_un> socketAddress(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return address;
}

// Makes each later send, receive or connection on `fd` wait until `deadline` at most.
void waitAtMost(int fd, const QDeadlineTimer& deadline) {
    // A zero time would mean no bound at all.
    const qint64 left = std::max<qint64>(deadline.remainingTime(), 1);
    const timeval timeout{static_cast<time_t>(left / 1000),
                          static_cast<suseconds_t>(left % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// Whether the other end of `fd` runs as this user: requests from, or to, anyone else are refused.
bool peerIsThisUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::getuid();
}

// The claim on being the running instance: an exclusive lock on a file of this user's, which
// the system takes back when the process ends in any way. The file itself stays: removing it
// would let a start lock a file that a third one has already replaced.
int claim(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_uid != ::getuid() ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

class SingleInstance::Listener {
public:
    explicit Listener(SingleInstance& owner)
        : _owner(owner) {}

    ~Listener() {
        for (const int client : _clients)
            ::close(client);
        // The socket goes before the claim, so that it is never the socket of the next holder.
        if (_socket.valid()) {
            _socket.reset();
            ::unlink(QFile::encodeName(_path).constData());
        }
        _claim.reset();
    }

    void listen(const QString& path) {
        const auto address = socketAddress(path);
        if (!address)
            return;
        _claim.reset(claim(path + QStringLiteral(".lock")));
        if (!_claim.valid())
            return;
        Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!socket.valid()) {
            _claim.reset();
            return;
        }
        // With the claim held, a socket file there is what a crashed instance left.
        ::unlink(address->sun_path);
        if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
                0 ||
            ::chmod(address->sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(socket.get(), 8) != 0) {
            _claim.reset();
            return;
        }
        _path = path;
        _socket.reset(socket.release());
        auto* incoming = new QSocketNotifier(_socket.get(), QSocketNotifier::Read, &_owner);
        QObject::connect(incoming, &QSocketNotifier::activated, &_owner, [this] { _accept(); });
    }

    bool listening() const { return _socket.valid(); }

private:
    void _accept() {
        for (;;) {
            const int client =
                ::accept4(_socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
    Descriptor _claim;
    Descriptor _socket;
    QString _path;
    std::set<int> _clients;
};

QString SingleInstance::address(const QString& name) {
    // The runtime folder is the user's own; the temporary folder is shared, so the socket is
    // made readable by its owner only, and the peers are checked besides.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder =
        !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
    return QDir(folder).filePath(name);
}

SingleInstance::Forwarded SingleInstance::forwardToRunning(const QString& name,
                                                           const QByteArray& message,
                                                           std::chrono::milliseconds bound) {
    const QDeadlineTimer deadline(bound);
    const auto address = socketAddress(SingleInstance::address(name));
    if (!address)
        return Forwarded::noneThere;
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return Forwarded::noneThere;
    // An instance that is stopped still has its connections accepted by the system, up to a
    // full queue; each step below waits until the deadline at most.
    waitAtMost(socket.get(), deadline);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
            0 ||
        !peerIsThisUser(socket.get()))
        return Forwarded::noneThere;
    const QByteArray line = message + '\n';
    // A connection the other end closed unanswered means an instance that is ending: the
    // claim is free a moment later.
    const auto closed = [] { return errno == EPIPE || errno == ECONNRESET; };
    if (::send(socket.get(), line.constData(), static_cast<std::size_t>(line.size()),
               MSG_NOSIGNAL) != line.size())
        return closed() ? Forwarded::noneThere : Forwarded::unanswered;
    // The answer tells that the running instance read the request before we leave.
    QByteArray answer;
    while (!answer.contains('\n')) {
        waitAtMost(socket.get(), deadline);
        char chunk[16];
        const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (got > 0) {
            answer.append(chunk, got);
            continue;
        }
        if (got < 0 && errno == EINTR && !deadline.hasExpired())
            continue;
        return got == 0 || closed() ? Forwarded::noneThere : Forwarded::unanswered;
    }
    return answer.startsWith("ok\n") ? Forwarded::taken : Forwarded::unanswered;
}

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent)
    , _listener(std::make_unique<Listener>(*this)) {
    _listener->listen(address(name));
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listening() const { return _listener->listening(); }

} // namespace voxate
