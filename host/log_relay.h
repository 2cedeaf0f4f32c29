#pragma once
// The provider's log, copied into the App's user log. A system extension runs as root in a
// process of its own and cannot write the user's log: while its session runs the host asks it
// every second for the lines since the last ones it got. For both packagings the reason the
// service recorded for a session's end is added, since a provider that was killed cannot say it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

#include "core/async.h"
#include "core/clock.h"
#include "netext/tunnel_provider_manager.h"

namespace tv {

class LogRelay : public QObject {
    Q_OBJECT
public:
    struct Environment {
        std::shared_ptr<netext::TunnelProviderService> tunnels; // none: nothing is relayed
        bool systemExtension = false;
        // The configuration whose provider is asked; none: nothing is asked.
        std::function<std::optional<QString>()> configuration;
        // The user log's file; none: the lines are dropped.
        std::function<std::optional<QString>()> logFile;
    };

    explicit LogRelay(Environment environment);

    // Follows the connection status of the configuration.
    void update(int status);

    bool isRunning() const { return logRelayTimer.isActive(); }
    // Where the next pull asks the provider to start.
    std::int64_t position() const { return logRelayCursor; }

private:
    void pullProviderLog();
    QCoro::Task<void> pullProviderLogOnce(QString identifier, std::int64_t cursor);
    void appendToUserLog(const QStringList &lines);
    QCoro::Task<void> appendLastDisconnectError();
    std::optional<QString> configuration() const;

    Environment m_env;
    ScopedTimer logRelayTimer;
    std::int64_t logRelayCursor = 0;
    bool logRelayBusy = false;
    bool m_pullAgain = false; // asked for while one was in flight
    int logRelayLastStatus = 0;
};

} // namespace tv
