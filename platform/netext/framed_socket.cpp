/*
 * Moves framed messages over a stream socket in both directions from notifier callbacks. Input
 * goes from recvmsg into m_reader, and deliver hands complete messages to onMessage or passes a
 * large one to the parser, which pauses reading until parsed resumes it. Output waits in m_out,
 * and flush writes it from the front, stopping at a reserved place or a full socket. charge keeps
 * the shared budget in step with the bytes held, and refuse and close end the connection when a
 * limit or an error is met. A handler may delete the socket, so the input path checks a lifetime
 * token after onMessage.
 */
#include "framed_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "descriptor_closer.h"
#include "frame_parser.h"

namespace tv::netext {

namespace {

// A peer that stops reading may hold this much of our output before it is dropped.
constexpr std::size_t kMaxPendingOutput = 2 * kMaxMessageBytes;
// The most one message may carry (the kernel's SCM_MAX_FD): any that found no room would be
// closed by the kernel inside the read, on the loop.
constexpr int kMaxDescriptorsPerRead = 253;
// Reads per wake-up of the loop: a peer that keeps sending yields to the others in between.
constexpr int kMaxReadsPerWake = 16;

} // namespace

// The reader's inline limit drops below the maximum only when there is a parser, as deliver passes
// a Large frame straight to m_limits.parser. `limits` has been moved from by then, so the reader
// must be built from m_limits, which is declared before it.
FramedSocket::FramedSocket(int fd, Limits limits, QObject *parent)
    : QObject(parent),
      m_fd(fd),
      m_limits(std::move(limits)),
      m_reader(m_limits.maxMessageBytes, m_limits.parser ? m_limits.inlineMessageBytes : m_limits.maxMessageBytes)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] { readReady(); });
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    // An idle socket is nearly always writable, so an enabled notifier would wake the loop without
    // end; flush turns it on only while the kernel takes no more.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { writeReady(); });
}

FramedSocket::~FramedSocket()
{
    onClosed = nullptr;
    close();
    for (int fd : m_fds)
        release(fd);
}

void FramedSocket::release(int fd)
{
    if (m_limits.closer)
        m_limits.closer->release(fd, m_limits.owner);
    else
        ::close(fd);
}

bool FramedSocket::charge()
{
    // A closed socket holds nothing, so the charge made from close gives its whole share back.
    const std::size_t holding = m_fd < 0 ? 0 : m_reader.buffered() + m_parsingBytes + m_outBytes;
    if (!m_limits.budget) {
        m_charged = holding;
        return true;
    }
    ByteBudget &budget = *m_limits.budget;
    // Only the difference reaches the shared total: with 100 used, 30 of it by this socket,
    // holding 50 now makes 120. m_charged is updated before refuse, because close charges again
    // and must take off the new amount. Only a socket that grew is refused, so one that is
    // draining is not cut off for what others hold.
    budget.used = budget.used - m_charged + holding;
    const bool grew = holding > m_charged;
    m_charged = holding;
    if (grew && budget.used > budget.limit) {
        refuse("too much data held for one user");
        return false;
    }
    return true;
}

std::unique_ptr<FramedSocket> FramedSocket::connectTo(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below takes the terminating zero too, so on Linux, where sun_path has 108 bytes, a
    // path may have at most 107.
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
    if (m_fd < 0 || m_writeClosed)
        return false;
    Outgoing out;
    out.bytes = encodeMessage(message);
    if (m_outBytes + out.bytes.size() > kMaxPendingOutput) {
        m_refused = true;
        close("peer does not read");
        return false;
    }
    // The message may still be queued after the caller has closed its own descriptor, so it keeps
    // a duplicate.
    if (fd >= 0)
        out.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    m_outBytes += out.bytes.size();
    m_out.push_back(std::move(out));
    flush();
    return m_fd >= 0 && charge();
}

std::uint64_t FramedSocket::reserve()
{
    if (m_fd < 0 || m_writeClosed)
        return 0;
    Outgoing out;
    out.place = m_nextPlace++;
    m_out.push_back(std::move(out));
    return m_out.back().place;
}

void FramedSocket::fill(std::uint64_t place, std::string frame)
{
    // Ordinary messages have place 0, so 0, which reserve returns on a closed socket, must match
    // nothing. Places may be filled in any order: if 2 is filled before 1, flush still stops at 1,
    // and filling 1 then lets both go out. A place dropped with the queue is no longer found, and
    // its frame is ignored.
    const auto it =
        std::find_if(m_out.begin(), m_out.end(), [place](const Outgoing &o) { return place != 0 && o.place == place; });
    if (m_fd < 0 || it == m_out.end())
        return;
    if (m_outBytes + frame.size() > kMaxPendingOutput) {
        m_refused = true;
        close("peer does not read");
        return;
    }
    m_outBytes += frame.size();
    it->bytes = std::move(frame);
    it->place = 0;
    flush();
    if (m_fd >= 0)
        charge();
}

int FramedSocket::takeDescriptor()
{
    if (m_fds.empty())
        return -1;
    const int fd = m_fds.front();
    m_fds.pop_front();
    return fd;
}

void FramedSocket::acceptDescriptors(std::size_t atMost)
{
    m_limits.acceptDescriptors = true;
    m_limits.maxHeldDescriptors = atMost;
}

void FramedSocket::flush()
{
    while (m_fd >= 0 && !m_out.empty()) {
        Outgoing &out = m_out.front();
        if (out.place != 0)
            break; // waits for its bytes; `fill` flushes again
        iovec iov{out.bytes.data() + out.sent, out.bytes.size() - out.sent};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        // The descriptor travels with the message's first bytes only; attaching it again to the
        // rest after a partial write would give the peer a second one.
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
            // The peer is gone, but what it said before going (a refusal) is still to be read:
            // the read side delivers it and then ends the connection.
            if ((errno == EPIPE || errno == ECONNRESET) && m_readNotifier && m_readNotifier->isEnabled()) {
                // While a large message is with the parser the read notifier is off, and the same
                // error closes the socket instead.
                m_writeClosed = true;
                for (auto &o : m_out)
                    if (o.fd >= 0)
                        ::close(o.fd);
                m_out.clear();
                m_outBytes = 0;
                m_writeNotifier->setEnabled(false);
                return;
            }
            close(std::strerror(errno));
            return;
        }
        if (out.fd >= 0 && out.sent == 0) {
            ::close(out.fd);
            out.fd = -1;
        }
        // After a write of 400 bytes out of 1000 the message stays in front, and the next round
        // sends the other 600 from `sent` on.
        out.sent += std::size_t(n);
        m_outBytes -= std::size_t(n);
        if (out.sent == out.bytes.size())
            m_out.pop_front();
    }
    // Reached with the queue empty or a reserved place in front: there is nothing to write, and a
    // notifier left on would fire again and again.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void FramedSocket::writeReady()
{
    flush();
    charge();
}

void FramedSocket::readReady()
{
    const Lifetime::Token alive = m_lifetime.token();
    char buffer[65536];
    // At most 16 reads of 64 KiB, 1 MiB in all, are made per wake-up; if more is waiting, the
    // notifier fires again.
    for (int reads = 0; reads < kMaxReadsPerWake; ++reads) {
        // readAvailable can get here while a parse is under way, when reading must wait to keep
        // the order.
        if (m_fd < 0 || m_parsing)
            return;
        if (m_limits.closer && m_limits.closer->saturated(m_limits.owner)) {
            // What it sent stays unread, to go with the socket in one close.
            refuse("too many descriptors of this user wait to be closed");
            return;
        }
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
        const char *refused = nullptr;
        // The loop runs to the end even after a refusal, since the descriptors are already open in
        // this process and would leak. With room for one more and three arriving, the first is
        // kept and the other two are released.
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                    if (!m_limits.acceptDescriptors) {
                        release(fd);
                        refused = "descriptors are not accepted";
                    } else if (refused || m_fds.size() >= m_limits.maxHeldDescriptors) {
                        release(fd);
                        refused = "too many descriptors were sent";
                    } else {
                        m_fds.push_back(fd);
                    }
                }
            }
        }
        if (refused) {
            refuse(refused);
            return;
        }
        if (n == 0) {
            close();
            return;
        }
        m_lastInput = std::chrono::steady_clock::now();
        m_reader.feed(buffer, std::size_t(n));
        if (!charge() || !deliver() || !alive)
            return;
    }
}

bool FramedSocket::deliver()
{
    const Lifetime::Token alive = m_lifetime.token();
    Json message;
    for (;;) {
        if (m_fd < 0)
            return false;
        const auto outcome = m_reader.next(message);
        if (outcome == MessageReader::Outcome::NeedMore)
            return charge();
        if (outcome == MessageReader::Outcome::Error) {
            refuse(m_reader.error());
            return false;
        }
        if (outcome == MessageReader::Outcome::Large) {
            // Nothing more is read or handed on until this one is parsed, so order holds.
            m_parsing = true;
            // The frame leaves the reader below, so its size is counted here to keep it in the
            // budget while it is parsed.
            m_parsingBytes = m_reader.lastSize();
            if (m_readNotifier)
                m_readNotifier->setEnabled(false);
            auto done = [this, alive = m_lifetime.token()](FrameParser::Result &result) {
                if (alive)
                    parsed(result.ok, result.message, result.why);
            };
            // close sets m_wantsParse to false, and the worker then skips a body it has not
            // reached.
            m_limits.parser->submit(m_reader.takeFrame(), m_wantsParse, std::move(done));
            return false;
        }
        m_lastMessageBytes = m_reader.lastSize();
        if (onMessage)
            onMessage(message);
        if (!alive)
            return false;
    }
}

void FramedSocket::parsed(bool ok, const Json &message, const std::string &why)
{
    if (m_fd < 0)
        return;
    const Lifetime::Token alive = m_lifetime.token();
    m_parsing = false;
    m_parsingBytes = 0;
    m_lastInput = std::chrono::steady_clock::now();
    charge();
    if (!ok) {
        refuse(why);
        return;
    }
    m_lastMessageBytes = m_reader.lastSize();
    if (onMessage)
        onMessage(message);
    // Messages already buffered behind the parsed one go first, and reading resumes only after
    // them. If one of those is large too, deliver returns false and the notifier stays off until
    // its own parse ends.
    if (!alive || !deliver() || !alive)
        return;
    if (m_readNotifier)
        m_readNotifier->setEnabled(true);
}

void FramedSocket::refuse(const std::string &why)
{
    if (m_fd < 0)
        return;
    m_refused = true;
    if (m_limits.farewell) {
        // After what is already queued, and only as far as the peer takes it now.
        Outgoing out;
        out.bytes = encodeMessage(m_limits.farewell(why));
        m_outBytes += out.bytes.size();
        m_out.push_back(std::move(out));
        flush();
    }
    close(why);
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
    if (m_limits.closer)
        m_limits.closer->releaseSocket(m_fd, m_limits.owner);
    else
        ::close(m_fd);
    m_fd = -1;
    // These are the duplicates made by send. Descriptors received from the peer stay in m_fds,
    // where takeDescriptor can still reach them until the destructor releases the rest.
    for (auto &out : m_out)
        if (out.fd >= 0)
            ::close(out.fd);
    m_out.clear();
    m_outBytes = 0;
    m_parsingBytes = 0;
    m_wantsParse->store(false);
    charge();
    // The callback is moved out and cleared first so that it runs at most once, and it comes last
    // so that it sees a closed socket with its budget given back.
    if (auto callback = std::move(onClosed)) {
        onClosed = nullptr;
        callback(reason);
    }
}

} // namespace tv::netext
