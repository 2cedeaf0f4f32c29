#pragma once
// In-memory stand-ins for the VPN service and extension activation, for the bridge's tests.
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QString>

#include "netext/tunnel_provider_manager.h"
#include "sysext/extension_manager.h"

namespace tv::test {

class FakeTunnelService : public netext::TunnelProviderService {
public:
    std::vector<netext::TunnelProviderManager> saved;
    std::map<QString, int> statuses;
    std::optional<QString> loadError;
    std::optional<QString> startError;
    struct Start {
        QString identifier;
        std::optional<Json> options;
    };
    std::vector<Start> starts;
    std::vector<QString> stops;
    std::map<ObserverId, std::pair<QString, std::function<void()>>> observers;
    ObserverId nextObserver = 1;

    QCoro::Task<std::vector<netext::TunnelProviderManager>> loadAllFromPreferences() override
    {
        if (loadError)
            throw netext::NetextError(QStringLiteral("netext"), 1, *loadError);
        std::vector<netext::TunnelProviderManager> copy = saved;  // co_return of a member moves it (GCC 12)
        co_return copy;
    }
    QCoro::Task<netext::TunnelProviderManager> saveToPreferences(netext::TunnelProviderManager manager) override
    {
        if (manager.identifier.isEmpty())
            manager.identifier = QStringLiteral("cfg-%1").arg(saved.size() + 1);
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
    QCoro::Task<void> removeFromPreferences(QString) override { co_return; }
    void startVPNTunnel(const QString &identifier, const std::optional<Json> &options) override
    {
        if (startError)
            throw netext::NetextError(QStringLiteral("netext"), 2, *startError);
        starts.push_back({identifier, options});
    }
    void stopVPNTunnel(const QString &identifier) override { stops.push_back(identifier); }
    int status(const QString &identifier) const override
    {
        const auto it = statuses.find(identifier);
        return it == statuses.end() ? netext::Disconnected : it->second;
    }
    ObserverId addStatusObserver(const QString &identifier, std::function<void()> onChange) override
    {
        observers[nextObserver] = {identifier, std::move(onChange)};
        return nextObserver++;
    }
    void removeStatusObserver(ObserverId id) override { observers.erase(id); }

    void setStatus(const QString &identifier, int status)
    {
        statuses[identifier] = status;
        const auto current = observers;
        for (const auto &[id, entry] : current)
            if (entry.first == identifier)
                entry.second();
    }
};

class FakeExtensionManager : public sysext::ExtensionManager {
public:
    std::optional<QString> error;
    std::vector<QString> requests;

    QCoro::Task<Result> activate(QString extensionIdentifier, std::function<void()>) override
    {
        requests.push_back(extensionIdentifier);
        if (error)
            throw std::runtime_error(error->toStdString());
        co_return Result::Completed;
    }
};

} // namespace tv::test
