#include "framed_socket.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace tv::netext {

namespace {

// A peer that stops reading may hold this much of our output before it is dropped.
constexpr std::size_t kMaxPendingOutput = 2 * kMaxMessageBytes;
constexpr int kMaxDescriptorsPerRead = 4;

} // namespace

FramedSocket::FramedSocket(int fd, std::size_t maxMessageBytes, QObject *parent)
    : QObject(parent), m_fd(fd), m_reader(maxMessageBytes)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] { readReady(); });
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { writeReady(); });
}

FramedSocket::~FramedSocket()
{
    *m_alive = false;
    onClosed = nullptr;
    close();
    for (int fd : m_fds)
        ::close(fd);
}

std::unique_ptr<FramedSocket> FramedSocket::connectTo(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    return std::make_unique<FramedSocket>(fd);
}

bool FramedSocket::send(const Json &message, int fd)
{
    if (m_fd < 0)
        return false;
    Outgoing out;
    out.bytes = encodeMessage(message);
    if (m_outBytes + out.bytes.size() > kMaxPendingOutput) {
        close("peer does not read");
        return false;
    }
    if (fd >= 0)
        out.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    m_outBytes += out.bytes.size();
    m_out.push_back(std::move(out));
    flush();
    return m_fd >= 0;
}

int FramedSocket::takeDescriptor()
{
    if (m_fds.empty())
        return -1;
    const int fd = m_fds.front();
    m_fds.pop_front();
    return fd;
}

void FramedSocket::flush()
{
    while (m_fd >= 0 && !m_out.empty()) {
        Outgoing &out = m_out.front();
        iovec iov{out.bytes.data() + out.sent, out.bytes.size() - out.sent};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (out.fd >= 0 && out.sent == 0) {
            std::memset(control, 0, sizeof(control));
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &out.fd, sizeof(int));
        }
        const ssize_t n = ::sendmsg(m_fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_writeNotifier->setEnabled(true);
                return;
            }
            close(std::strerror(errno));
            return;
        }
        if (out.fd >= 0 && out.sent == 0) {
            ::close(out.fd);
            out.fd = -1;
        }
        out.sent += std::size_t(n);
        m_outBytes -= std::size_t(n);
        if (out.sent == out.bytes.size())
            m_out.pop_front();
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void FramedSocket::writeReady()
{
    flush();
}

void FramedSocket::readReady()
{
    const std::shared_ptr<bool> alive = m_alive;
    char buffer[65536];
    for (;;) {
        if (m_fd < 0)
            return;
        iovec iov{buffer, sizeof(buffer)};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsPerRead)];
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        const ssize_t n = ::recvmsg(m_fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            close(std::strerror(errno));
            return;
        }
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                    m_fds.push_back(fd);
                }
            }
        }
        if (n == 0) {
            close();
            return;
        }
        m_reader.feed(buffer, std::size_t(n));
        Json message;
        for (;;) {
            const auto outcome = m_reader.next(message);
            if (outcome == MessageReader::Outcome::NeedMore)
                break;
            if (outcome == MessageReader::Outcome::Error) {
                close(m_reader.error());
                return;
            }
            if (onMessage)
                onMessage(message);
            if (!*alive || m_fd < 0)
                return;
        }
    }
}

void FramedSocket::close(const std::string &reason)
{
    if (m_fd < 0)
        return;
    // Possibly inside a notifier's own signal: let the loop delete them.
    for (QSocketNotifier *n : {m_readNotifier, m_writeNotifier}) {
        n->setEnabled(false);
        n->deleteLater();
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    for (auto &out : m_out)
        if (out.fd >= 0)
            ::close(out.fd);
    m_out.clear();
    m_outBytes = 0;
    if (auto callback = std::move(onClosed)) {
        onClosed = nullptr;
        callback(reason);
    }
}

} // namespace tv::netext
