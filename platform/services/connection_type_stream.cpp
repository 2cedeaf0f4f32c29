#include "services/connectivity.h"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include "services/default_routes.h"

namespace tv {
namespace {

// Bursts of link and route messages (an interface coming up sends a dozen) settle into one read.
constexpr int kSettleMs = 200;

class SystemConnectionTypeStream final : public ConnectionTypeStream,
                                         public std::enable_shared_from_this<SystemConnectionTypeStream> {
public:
    ~SystemConnectionTypeStream() override
    {
        m_settle.stop();
        delete m_notifier;
        if (m_socket >= 0)
            ::close(m_socket);
    }

    void hold() { m_held = true; }

    void release()
    {
        if (!m_held)
            return;
        m_held = false;
        if (std::exchange(m_missed, false))
            QTimer::singleShot(0, &m_context, [this] { reportAll(); });
    }

    std::shared_ptr<void> subscribe(Listener listener) override
    {
        if (m_socket < 0)
            open();
        const std::uint64_t id = m_next++;
        m_listeners.emplace(id, Subscriber{std::move(listener), std::nullopt});
        // The first report comes from the event loop, after the caller has kept its handle.
        QTimer::singleShot(0, &m_context, [this, id] { report(id); });
        std::weak_ptr<SystemConnectionTypeStream> weak = weak_from_this();
        return std::shared_ptr<void>(nullptr, [weak, id](void *) {
            // The watch stays open for the process: subscribers come and go with the app root.
            if (const auto self = weak.lock())
                self->m_listeners.erase(id);
        });
    }

private:
    struct Subscriber {
        Listener listener;
        std::optional<std::vector<ConnectionKind>> heard;
    };

    void open()
    {
        const int fd = openRouteChangeSocket();
        m_socket = fd;
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &m_context);
        QObject::connect(m_notifier, &QSocketNotifier::activated, &m_context, [this] {
            drainRouteChanges(m_socket); // what changed is read afresh below
            if (!m_settle.isActive())
                m_settle.start();
        });
        m_settle.setSingleShot(true);
        m_settle.setInterval(kSettleMs);
        QObject::connect(&m_settle, &QTimer::timeout, &m_context, [this] { reportAll(); });
    }

    static std::optional<std::vector<ConnectionKind>> read()
    {
        try {
            return readActiveConnectionKinds();
        } catch (...) {
            return std::nullopt; // a failed read reports nothing; the next change tries again
        }
    }

    void deliver(std::uint64_t id, const std::vector<ConnectionKind> &kinds)
    {
        const auto it = m_listeners.find(id);
        if (it == m_listeners.end() || it->second.heard == kinds)
            return;
        it->second.heard = kinds;
        const Listener listener = it->second.listener; // a listener may unsubscribe itself
        try {
            listener(kinds);
        } catch (...) {
        }
    }

    void report(std::uint64_t id)
    {
        if (!m_listeners.contains(id))
            return;
        if (m_held) {
            m_missed = true;
            return;
        }
        if (const auto kinds = read())
            deliver(id, *kinds);
    }

    void reportAll()
    {
        if (m_held) {
            m_missed = true;
            return;
        }
        const auto kinds = read();
        if (!kinds)
            return;
        std::vector<std::uint64_t> ids;
        for (const auto &[id, subscriber] : m_listeners)
            ids.push_back(id);
        for (const std::uint64_t id : ids)
            deliver(id, *kinds);
    }

    QObject m_context;
    QTimer m_settle;
    int m_socket = -1;
    bool m_held = false;
    bool m_missed = false;
    QSocketNotifier *m_notifier = nullptr;
    std::uint64_t m_next = 1;
    std::map<std::uint64_t, Subscriber> m_listeners;
};

} // namespace

namespace {

SystemConnectionTypeStream &systemStream()
{
    // Never destroyed: its socket notifier must not outlive the application object at exit.
    static auto *stream = new std::shared_ptr<SystemConnectionTypeStream>(std::make_shared<SystemConnectionTypeStream>());
    return **stream;
}

} // namespace

std::shared_ptr<ConnectionTypeStream> ConnectionTypeStream::system() { return systemStream().shared_from_this(); }

void ConnectionTypeStream::holdSystemReads() { systemStream().hold(); }

void ConnectionTypeStream::releaseSystemReads() { systemStream().release(); }

} // namespace tv
