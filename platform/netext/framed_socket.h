#pragma once
// One end of a Unix stream socket carrying framed JSON messages (wire.h), driven by the Qt
// event loop and never blocking it. A message may carry one file descriptor (SCM_RIGHTS); it is
// then marked with "fd": true and the receiver takes the descriptor from `takeDescriptor`.
#include <atomic>
#include <cstdint>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "foundation/epoch.h"
#include "foundation/json.h"
#include "wire.h"

class QSocketNotifier;

namespace tv::netext {

class DescriptorCloser;
class FrameParser;

// What a group of sockets (one user's) may hold at once: input not yet handled, and output the
// peers have not read.
struct ByteBudget {
    explicit ByteBudget(std::size_t limit) : limit(limit) {}
    std::size_t limit;
    std::size_t used = 0;
};

// What a socket accepts from its peer.
struct SocketLimits {
    std::size_t maxMessageBytes = kMaxMessageBytes;
    // Longer messages are parsed by `parser` (reading waits meanwhile); without one, on the loop.
    std::size_t inlineMessageBytes = kMaxMessageBytes;
    FrameParser *parser = nullptr;
    // False: a descriptor that arrives is given up at once, and the connection with it.
    bool acceptDescriptors = true;
    // Descriptors received and not yet taken that the peer may leave here; one more cuts it off.
    std::size_t maxHeldDescriptors = SIZE_MAX;
    // Where the peer's descriptors and this socket go to be closed (none: closed here). The peer
    // is cut off, unread, once its owner has too many closes waiting.
    DescriptorCloser *closer = nullptr;
    unsigned owner = 0;
    std::shared_ptr<ByteBudget> budget;
    // The last message sent to a peer that is cut off for breaking a limit.
    std::function<Json(const std::string &why)> farewell;
};

class FramedSocket : public QObject {
    Q_OBJECT
public:
    using Limits = SocketLimits;

    // Takes ownership of `fd`, a connected stream socket; it is made non-blocking.
    explicit FramedSocket(int fd, Limits limits = {}, QObject *parent = nullptr);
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
    // A place in the output for a message encoded elsewhere (off the loop): what is sent later
    // waits behind it until `fill` gives its bytes (a whole frame, as encodeMessage makes it).
    std::uint64_t reserve();
    void fill(std::uint64_t place, std::string frame);
    // The oldest descriptor received and not yet taken, or -1. The caller owns it.
    int takeDescriptor();
    // From now on descriptors are taken in, at most `atMost` of them held at a time.
    void acceptDescriptors(std::size_t atMost);

    // Reads and hands on what has arrived now, as when the loop finds the socket readable.
    void readAvailable() { readReady(); }
    void close(const std::string &reason = {});
    // Sends the farewell (as far as the peer takes it at once) and closes.
    void refuse(const std::string &why);
    bool isOpen() const { return m_fd >= 0; }
    // True once this end cut the peer off (a limit, a refused message), not the peer or an error.
    bool wasRefused() const { return m_refused; }
    // Whether queued messages still wait for the peer to read them.
    bool hasPendingOutput() const { return !m_out.empty(); }
    int descriptor() const { return m_fd; }
    // The body length of the message `onMessage` was last given.
    std::size_t lastMessageBytes() const { return m_lastMessageBytes; }
    // Part of a message has arrived and the rest is awaited from the peer.
    bool midMessage() const { return m_fd >= 0 && !m_parsing && m_reader.buffered() > 0; }
    std::chrono::steady_clock::time_point lastInput() const { return m_lastInput; }

private:
    void readReady();
    void writeReady();
    void flush();
    // Hands on the complete messages read; false once closed or waiting for the parser.
    bool deliver();
    void parsed(bool ok, const Json &message, const std::string &why);
    // Brings the budget up to what this socket holds; false (and refused) past its limit.
    bool charge();
    // Closes a descriptor the peer passed.
    void release(int fd);

    struct Outgoing {
        std::string bytes;
        int fd = -1;
        std::size_t sent = 0;
        std::uint64_t place = 0; // a reserved place not yet filled, when not 0
    };

    int m_fd = -1;
    Limits m_limits;
    MessageReader m_reader;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    std::deque<Outgoing> m_out;
    std::size_t m_outBytes = 0;
    std::deque<int> m_fds;
    std::uint64_t m_nextPlace = 1;
    bool m_refused = false;
    bool m_writeClosed = false; // the peer reads no more; its last words are still read
    bool m_parsing = false;
    std::size_t m_parsingBytes = 0;
    std::size_t m_charged = 0;
    std::size_t m_lastMessageBytes = 0;
    std::chrono::steady_clock::time_point m_lastInput = std::chrono::steady_clock::now();
    std::shared_ptr<std::atomic<bool>> m_wantsParse = std::make_shared<std::atomic<bool>>(true);
    // Last, so it ends first: handlers may delete the socket, and parses finish after it went.
    Lifetime m_lifetime;
};

} // namespace tv::netext
