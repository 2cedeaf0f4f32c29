#pragma once
// How netextd starts a system extension's provider: the environment it gets (built from an
// allow-list, never the service's own), and its output relayed into the service's log line by
// line under a prefix that names the session and the user.
#include <string>

#include <QObject>
#include <QProcessEnvironment>

class QProcess;

namespace tv::netextd {

// A system extension's environment: of the service's own only what any provider keeps, and root's
// containers, which are the service's to place.
QProcessEnvironment providerEnvironment(const QProcessEnvironment &service);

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
