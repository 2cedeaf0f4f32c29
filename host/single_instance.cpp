#include "single_instance.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include "foundation/xdg_dirs.h"

namespace tv {

namespace {

constexpr char kAsk[] = "activate\n";
constexpr char kAnswer[] = "ok\n";
// A socket path longer than this does not fit a sockaddr_un.
constexpr qsizetype kSocketPathMax = 100;

void warn(const QString &line)
{
    std::fprintf(stderr, "[Tarnvale] %s\n", qPrintable(line));
    std::fflush(stderr);
}

// Symbolic links and "." or ".." do not make another folder of the same one.
QString folderKey(const QString &folder)
{
    const QFileInfo info(folder);
    const QString canonical = info.exists() ? info.canonicalFilePath() : QString();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}

QString runtimeFolderFor(const QString &dataFolder)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime)) {
        const QFileInfo info(runtime);
        if (info.isDir() && info.isWritable())
            return QDir::cleanPath(runtime);
    }
    QDir().mkpath(dataFolder);
    return dataFolder;
}

// A listening socket at `path` that only this user may connect to, or -1. Bound under a umask
// that keeps everyone else out, the file is owner-only from its first instant. Qt's owner-only
// server gets there through a folder of its own named from the system's random source, then moves
// the socket and removes the folder: a millisecond before the first frame for the same result.
int listenOwnerOnly(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= qsizetype(sizeof(address.sun_path)))
        return -1;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The umask is the process's: a file another thread makes meanwhile is only kept stricter.
    const mode_t previous = ::umask(S_IRWXG | S_IRWXO);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::umask(previous);
    if (!bound || ::listen(fd, 50) != 0) {
        ::close(fd);
        if (bound)
            ::unlink(name.constData());
        return -1;
    }
    return fd;
}

} // namespace

QString appDataFolder() { return xdgDataHome() + QStringLiteral("/tarnvale"); }

SingleInstance::SingleInstance(const QString &dataFolder) : m_dataFolder(folderKey(dataFolder))
{
    const QString name = QStringLiteral("tarnvale-")
        + QString::fromLatin1(QCryptographicHash::hash(m_dataFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString folder = runtimeFolderFor(m_dataFolder);
    m_lockPath = folder + QLatin1Char('/') + name + QStringLiteral(".lock");
    m_socketPath = folder + QLatin1Char('/') + name + QStringLiteral(".sock");
    if (QFile::encodeName(m_socketPath).size() > kSocketPathMax)
        m_socketPath =
            QDir::tempPath() + QStringLiteral("/tarnvale-%1-").arg(::geteuid()) + name.mid(9) + QStringLiteral(".sock");
}

SingleInstance::~SingleInstance()
{
    stopListening();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

qint64 SingleInstance::holder() const
{
    QFile file(m_lockPath);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readLine(32).trimmed().toLongLong();
}

bool SingleInstance::tryLock()
{
    if (m_lockFd < 0) {
        m_lockFd = ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lockFd < 0) {
            m_lockError = errno;
            return false;
        }
    }
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        m_lockError = errno == EWOULDBLOCK ? 0 : errno;
        return false;
    }
    // The kernel lets go of the lock with the process, so a crashed run leaves nothing stale, and
    // nothing is synced to disk for it. The number is only for the message of a later launch,
    // which reads the first line: a longer number of an earlier run may stay behind it, and the
    // file is not cut first (a truncation is a journal transaction of its own on a busy disk).
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    const bool noted = ::pwrite(m_lockFd, pid.constData(), size_t(pid.size()), 0) == pid.size();
    Q_UNUSED(noted); // without it the lock holds all the same
    return true;
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds answerWait)
{
    const QDeadlineTimer deadline(answerWait);
    for (;;) {
        if (tryLock())
            return Claim::first;
        if (m_lockError != 0) {
            // A folder the lock cannot be written into must not keep the user from the app.
            warn(QStringLiteral("Cannot take the lock %1 (%2); running without it.")
                     .arg(m_lockPath, QString::fromLocal8Bit(std::strerror(m_lockError))));
            return Claim::first;
        }
        // The holder may still be setting up its window: ask again until it answers or goes.
        if (askHolder(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0))))
            return Claim::handedOver;
        if (deadline.hasExpired())
            return Claim::unanswered;
        QThread::msleep(50);
    }
}

bool SingleInstance::askHolder(std::chrono::milliseconds wait) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    const QDeadlineTimer deadline(wait);
    if (!socket.waitForConnected(int(std::min<qint64>(deadline.remainingTime(), 500))))
        return false;
    socket.write(kAsk);
    QByteArray answer;
    while (!answer.contains('\n') && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
            if (socket.state() != QLocalSocket::ConnectedState)
                break;
            continue;
        }
        answer += socket.readAll();
    }
    return answer == kAnswer;
}

void SingleInstance::listen(std::function<void()> activate)
{
    m_activate = std::move(activate);
    if (m_server)
        return;
    m_server = new QLocalServer(this);
    // We hold the lock, so a socket file left there is a dead run's.
    QLocalServer::removeServer(m_socketPath);
    const int fd = listenOwnerOnly(m_socketPath);
    m_ownSocketFile = fd >= 0 && m_server->listen(qintptr(fd));
    if (fd >= 0 && !m_ownSocketFile) {
        ::close(fd);
        QLocalServer::removeServer(m_socketPath);
    }
    if (!m_ownSocketFile)
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_ownSocketFile && !m_server->listen(m_socketPath)) {
        warn(QStringLiteral("Cannot listen on %1 (%2): a second launch will not find this window.")
                 .arg(m_socketPath, m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine())
                    return;
                const QByteArray line = peer->readLine();
                if (line == kAsk && m_activate) {
                    warn(QStringLiteral("Another launch for this data folder: bringing the window to the front."));
                    m_activate();
                    peer->write(kAnswer);
                    peer->flush();
                }
                peer->disconnectFromServer();
            });
        }
    });
}

void SingleInstance::stopListening()
{
    m_activate = nullptr;
    if (!m_server)
        return;
    m_server->close();
    delete m_server;
    m_server = nullptr;
    // A server handed a socket does not remove its file.
    if (m_ownSocketFile)
        QLocalServer::removeServer(m_socketPath);
    m_ownSocketFile = false;
}

} // namespace tv
