/*
 * Plays the VPN service and the extension activation in memory, so that a bridge can be driven
 * with no system behind it. A test chooses outcomes by writing public fields and learns what was
 * asked by reading others. The service's coroutines finish without suspending unless replyDelay
 * sends a provider message or a last-error query through the Clock. Status changes reach observers
 * synchronously, inside setStatus, while extension requests are answered in a later turn of the
 * event loop. The two fakes share no state.
 */
#pragma once
// In-memory stand-ins for the VPN service and extension activation, for the bridge's tests.
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QString>
#include <QTimer>

#include "core/clock.h"
#include "netext/tunnel_provider_manager.h"
#include "sysext/extension_manager.h"

namespace tv::test {

class FakeTunnelService : public netext::TunnelProviderService {
public:
    std::vector<netext::TunnelProviderManager> saved;
    // Writing here directly changes what status() answers without telling observers; setStatus
    // does both.
    std::map<QString, int> statuses;
    std::optional<QString> loadError;
    std::optional<QString> startError;
    std::optional<QString> refreshError;
    std::optional<QString> saveError;
    std::optional<QString> removeError;
    std::vector<QString> removed;
    std::vector<QByteArray> messages;
    // Answers a provider message; none: the message cannot be sent.
    std::function<std::optional<QByteArray>(const QByteArray &)> providerReply;
    std::optional<netext::NetextError> lastDisconnectError;
    // Provider messages and the last error are answered this long (on the clock) after they are
    // asked; none: at once.
    std::optional<Millis> replyDelay;
    struct Start {
        QString identifier;
        std::optional<Json> options;
    };
    std::vector<Start> starts;
    std::vector<QString> stops;
    std::map<ObserverId, std::pair<QString, std::function<void()>>> observers;
    ObserverId nextObserver = 1;
    int createdCount = 0;

    QCoro::Task<std::vector<netext::TunnelProviderManager>> loadAllFromPreferences() override
    {
        // Stays in force until the test clears it, unlike refreshError, which is used up by one
        // reload.
        if (loadError)
            throw netext::NetextError(QStringLiteral("netext"), 1, *loadError);
        std::vector<netext::TunnelProviderManager> copy = saved; // co_return of a member moves it (GCC 12)
        co_return copy;
    }
    QCoro::Task<netext::TunnelProviderManager> loadFromPreferences(QString identifier) override
    {
        if (refreshError) { // fails the next reload only
            // The exchange empties the field before the throw, so a second reload goes on to the
            // lookup in saved.
            const QString why = *std::exchange(refreshError, std::nullopt);
            throw netext::NetextError(QStringLiteral("netext"), 4, why);
        }
        for (const auto &m : saved)
            if (m.identifier == identifier) {
                netext::TunnelProviderManager copy = m;
                co_return copy;
            }
        throw netext::NetextError(QStringLiteral("netext"), 4, QStringLiteral("no such configuration"));
    }
    QCoro::Task<netext::TunnelProviderManager> saveToPreferences(netext::TunnelProviderManager manager) override
    {
        if (saveError)
            throw netext::NetextError(QStringLiteral("netext"), 5, *saveError);
        // An empty identifier marks a new configuration. The counter is raised first and does not
        // go back on removal: the first is cfg-1, and one created after its deletion is cfg-2. A
        // test that puts cfg-1 into saved by hand would see the first created one replace it.
        if (manager.identifier.isEmpty())
            manager.identifier = QStringLiteral("cfg-%1").arg(++createdCount);
        bool replaced = false;
        for (auto &m : saved)
            if (m.identifier == manager.identifier) {
                m = manager;
                replaced = true;
            }
        if (!replaced)
            saved.push_back(manager);
        co_return manager;
    }
    QCoro::Task<void> removeFromPreferences(QString identifier) override
    {
        // Recorded before the failure is thrown, so a refused removal still shows in removed while
        // saved keeps the entry.
        removed.push_back(identifier);
        if (removeError)
            throw netext::NetextError(QStringLiteral("netext"), 5, *removeError);
        std::erase_if(saved, [&](const auto &m) { return m.identifier == identifier; });
        co_return;
    }
    QCoro::Task<void> startVPNTunnel(QString identifier, std::optional<Json> options) override
    {
        // A refused start is not recorded; starts holds only the accepted ones.
        if (startError)
            throw netext::NetextError(QStringLiteral("netext"), 2, *startError);
        // The status is left alone: a test that wants the tunnel up has to say so through statuses
        // or setStatus.
        starts.push_back({identifier, options});
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> sendProviderMessage(QString, QByteArray data) override
    {
        // Recorded before any delay, so a test sees the question while its answer is still
        // outstanding.
        messages.push_back(data);
        if (replyDelay) {
            auto pause = Clock::instance().sleepFor(*replyDelay);
            co_await pause;
        }
        // An unset function is an error for the caller; a function that returns no value is passed
        // on as an empty answer instead.
        if (!providerReply)
            throw netext::NetextError(QStringLiteral("netext"), 3, QStringLiteral("not running"));
        std::optional<QByteArray> answer = providerReply(data);
        co_return answer;
    }
    QCoro::Task<std::optional<netext::NetextError>> fetchLastDisconnectError(QString) override
    {
        if (replyDelay) {
            auto pause = Clock::instance().sleepFor(*replyDelay);
            co_await pause;
        }
        std::optional<netext::NetextError> copy = lastDisconnectError;
        co_return copy;
    }
    void stopVPNTunnel(const QString &identifier) override { stops.push_back(identifier); }
    int status(const QString &identifier) const override
    {
        const auto it = statuses.find(identifier);
        // An identifier that has no entry reads as Disconnected, so a fresh configuration counts
        // as down.
        return it == statuses.end() ? netext::Disconnected : it->second;
    }
    ObserverId addStatusObserver(const QString &identifier, std::function<void()> onChange) override
    {
        // Identifiers start at 1 and grow by one per observer, so a removed observer's number is
        // not given out again.
        observers[nextObserver] = {identifier, std::move(onChange)};
        return nextObserver++;
    }
    void removeStatusObserver(ObserverId id) override { observers.erase(id); }

    void setStatus(const QString &identifier, int status)
    {
        statuses[identifier] = status;
        // Iterates over a copy because a callback may add or remove observers. One removed during
        // the round is still called in that round.
        const auto current = observers;
        for (const auto &[id, entry] : current)
            if (entry.first == identifier)
                entry.second();
    }
};

// Answers each request from the event loop: failed with `error` when set, held for approval
// when `holdForApproval` (the test settles it through `pending`), else finished with `result`.
class FakeExtensionManager : public sysext::ExtensionManager {
public:
    std::optional<QString> error;
    QString errorDomain = QStringLiteral("test");
    int errorCode = 1;
    bool holdForApproval = false;
    int result = sysext::kResultCompleted;
    std::vector<QString> requests;
    std::vector<sysext::ActivationDelegate> pending;

    void submitRequest(const QString &extensionIdentifier, sysext::ActivationDelegate delegate) override
    {
        requests.push_back(extensionIdentifier);
        // Decided now, as the request is made; delivered from the loop.
        QTimer::singleShot(0, [this, delegate, error = error, hold = holdForApproval, result = result] {
            // An error takes precedence over holding. The error text, hold flag and result are the
            // values captured at the request, while errorDomain and errorCode are read from the
            // object now.
            if (error)
                delegate.failed(errorDomain, errorCode, *error);
            else if (hold) {
                // Stored before the delegate is told, so the request can already be settled when
                // needsUserApproval runs.
                pending.push_back(delegate);
                delegate.needsUserApproval();
            } else
                delegate.finished(result);
        });
    }
};

} // namespace tv::test
