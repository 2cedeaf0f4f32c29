#pragma once
// How netextd starts a provider process: whom it runs as, the environment it gets (built from an
// allow-list, never the service's own), and its output relayed into the service's log line by
// line under a prefix that names the session and the user.
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <QObject>
#include <QProcessEnvironment>

#include "foundation/json.h"

class QProcess;

namespace tv::netextd {

// Whom a provider process runs as: the system extension as root, an app extension as the user
// who asked for the tunnel, with that user's groups (from the connection, not from anything the
// user wrote) and home.
struct ProviderIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string name;
    std::string home = "/";
};

std::optional<ProviderIdentity> peerIdentity(int fd);

// The data folder the client's own process uses (its XDG data home): passed to a provider that
// runs as that user so it opens the same app-group container. Never opened by the service.
std::string clientDataHome(const Json &message);

// The provider's environment: of the service's own only the locale, PATH and what a sanitized
// run reports with (and, for a provider run as root, root's containers); the identity's home and
// names and the client's data folder for an app extension.
QProcessEnvironment providerEnvironment(const QProcessEnvironment &service, const ProviderIdentity &peer,
                                        bool systemExtension, bool asUser, const std::string &dataHome);

// Relays a provider's standard output and error into the service's log: one log line per line,
// each behind `prefix`, control characters replaced, long lines cut, and no more than a bound in
// all (a provider run as a user must not flood the system's log).
class OutputRelay : public QObject {
    Q_OBJECT
public:
    OutputRelay(QProcess *process, std::string prefix);
    // What is left without a line end, once the process has ended.
    void flush();

private:
    void take(int channel);
    void emitLine(std::string line);

    QProcess *m_process;
    std::string m_prefix;
    std::string m_partial[2];
    std::size_t m_relayed = 0;
    bool m_dropped = false;
};

inline constexpr std::size_t kMaxRelayedLineBytes = 4096;
inline constexpr std::size_t kMaxRelayedBytesPerProvider = 1u << 20;

} // namespace tv::netextd
