/*
 * Resolves host names on detached threads and brings the answers back to the main thread. Starting
 * a look-up first makes sure that a receiver object exists under the application object, then
 * starts a thread that resolves the name and posts the answer to that receiver's event loop. The
 * threads share one hub, which holds the receiver's pointer under a mutex, so they and a closing
 * application agree on whether there is still anyone to post to.
 */
#include "services/host_lookup.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include "foundation/app_ending.h"

namespace tv {
namespace {

// Where look-up threads deliver: a main-thread object that is cleared, under the lock, when it
// goes with the application object, so a thread that answers after that posts nothing.
struct LookupHub {
    std::mutex mutex;
    QObject *receiver = nullptr;
};

std::shared_ptr<LookupHub> lookupHub()
{
    static const auto *hub = new std::shared_ptr<LookupHub>(std::make_shared<LookupHub>());
    return *hub;
}

class LookupReceiver : public QObject {
public:
    explicit LookupReceiver(std::shared_ptr<LookupHub> hub) : QObject(QCoreApplication::instance()), m_hub(std::move(hub))
    {
        const std::lock_guard lock(m_hub->mutex);
        m_hub->receiver = this;
    }
    ~LookupReceiver() override
    {
        const std::lock_guard lock(m_hub->mutex);
        m_hub->receiver = nullptr;
    }

private:
    std::shared_ptr<LookupHub> m_hub;
};

void ensureReceiver(const std::shared_ptr<LookupHub> &hub)
{
    // The pointer empties itself when the receiver goes with its application object. The check
    // takes no lock and the receiver belongs to the thread that creates it, so look-ups must be
    // started on the application's thread.
    static QPointer<QObject> receiver;
    if (!receiver)
        receiver = new LookupReceiver(hub);
}

} // namespace

std::vector<QHostAddress> resolveWithSystem(const QString &host)
{
    std::vector<QHostAddress> out;
    const QByteArray name = QUrl::toAce(host);
    if (name.isEmpty())
        return out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type is asked for, or each address could come back once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0)
        return out;
    for (const addrinfo *a = found; a; a = a->ai_next) {
        const QHostAddress address(a->ai_addr);
        if (!address.isNull())
            out.push_back(address);
    }
    ::freeaddrinfo(found);
    return out;
}

bool startHostLookup(const QString &host, HostResolver resolve, std::function<void(std::vector<QHostAddress>)> done)
{
    if (AppEnding::ending())
        return false;
    const std::shared_ptr<LookupHub> hub = lookupHub();
    ensureReceiver(hub);
    try {
        AppEnding::noteStart(AppEnding::Start::lookup);
        auto running = std::make_shared<AppEnding::Running>();
        std::thread([hub, host, resolve = std::move(resolve), done = std::move(done), running]() mutable {
            std::vector<QHostAddress> addresses;
            // A resolver that throws counts as one that found nothing: the callback still gets its
            // answer, an empty list.
            try {
                addresses = resolve(host);
            } catch (...) {
            }
            {
                // The lock covers both the check and the post: the receiver's destructor waits for
                // it, so the object cannot go in between.
                const std::lock_guard lock(hub->mutex);
                if (hub->receiver)
                    QMetaObject::invokeMethod(
                        hub->receiver, [done = std::move(done), addresses] { done(addresses); }, Qt::QueuedConnection);
            }
            // What the thread holds goes before it counts as ended.
            done = nullptr;
            resolve = nullptr;
            running.reset();
        }).detach();
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

} // namespace tv
