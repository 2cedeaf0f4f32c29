#pragma once
// One end of a Unix stream socket carrying framed JSON messages (wire.h), driven by the Qt
// event loop and never blocking it. A message may carry one file descriptor (SCM_RIGHTS); it is
// then marked with "fd": true and the receiver takes the descriptor from `takeDescriptor`.
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "foundation/json.h"
#include "wire.h"

class QSocketNotifier;

namespace tv::netext {

class FramedSocket : public QObject {
    Q_OBJECT
public:
    // Takes ownership of `fd`, a connected stream socket; it is made non-blocking.
    explicit FramedSocket(int fd, std::size_t maxMessageBytes = kMaxMessageBytes, QObject *parent = nullptr);
    ~FramedSocket() override;

    // Connects to a listening socket at `path`; nullptr (errno set) when that fails.
    static std::unique_ptr<FramedSocket> connectTo(const std::string &path);

    // Each complete message; a protocol error or the peer going away closes the socket and
    // calls `onClosed` once with the reason (empty for an orderly end).
    std::function<void(const Json &)> onMessage;
    std::function<void(const std::string &)> onClosed;

    // Queues `message` (with `fd` attached when >= 0; the descriptor is duplicated). False once
    // closed, or when more than the cap is already waiting for a peer that does not read.
    bool send(const Json &message, int fd = -1);
    // The oldest descriptor received and not yet taken, or -1. The caller owns it.
    int takeDescriptor();

    void close(const std::string &reason = {});
    bool isOpen() const { return m_fd >= 0; }
    // Whether queued messages still wait for the peer to read them.
    bool hasPendingOutput() const { return !m_out.empty(); }
    int descriptor() const { return m_fd; }

private:
    void readReady();
    void writeReady();
    void flush();

    struct Outgoing {
        std::string bytes;
        int fd = -1;
        std::size_t sent = 0;
    };

    int m_fd = -1;
    MessageReader m_reader;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    std::deque<Outgoing> m_out;
    std::size_t m_outBytes = 0;
    std::deque<int> m_fds;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tv::netext
