#pragma once
// How netextd starts a system extension's provider: the environment it gets (built from an
// allow-list, never the service's own), and its output relayed into the service's log line by
// line under a prefix that names the session and the user.
#include <chrono>
#include <memory>
#include <string>

#include <QObject>
#include <QProcessEnvironment>

class QProcess;

namespace tv::netextd {

// A system extension's environment: of the service's own only what any provider keeps, and root's
// containers, which are the service's to place.
QProcessEnvironment providerEnvironment(const QProcessEnvironment &service);

inline constexpr std::size_t kMaxRelayedLineBytes = 4096;
// What the providers started for one user may write into the service's log, over all that
// user's sessions; used up, it comes back at this much an hour, so a long session's later lines
// still come through.
inline constexpr std::size_t kMaxRelayedBytesPerUser = 1u << 20;

// One user's share of the service's log: every relayed line costs what it writes.
class RelayAllowance {
public:
    // Takes `bytes` when that much is left with `kept` to spare; once a take failed, only again
    // from half full, so a flood is cut off for a good while rather than let through a line at
    // a time.
    bool take(std::size_t bytes, std::size_t kept = 0);
    // Takes `bytes` of what is left, however little, when that much is there: what `kept` spared.
    bool takeKept(std::size_t bytes);
    // Nothing spent that has not come back: as good as a new one.
    bool full();

private:
    void refill();

    double m_left = double(kMaxRelayedBytesPerUser);
    bool m_spent = false;
    std::chrono::steady_clock::time_point m_at = std::chrono::steady_clock::now();
};

// Relays a provider's standard output and error into the service's log: one log line per line,
// each behind `prefix`, control and direction-changing characters replaced, long lines cut, and
// no more than the allowance of the user it runs for (a user's tunnels must not flood the
// system's log).
class OutputRelay : public QObject {
    Q_OBJECT
public:
    OutputRelay(QProcess *process, std::string prefix, std::shared_ptr<RelayAllowance> allowance);
    // What is left without a line end, once the process has ended.
    void flush();

private:
    void take(int channel);
    void emitLine(const std::string &line);

    QProcess *m_process;
    std::string m_prefix;
    std::string m_dropped;     // the notice of a drop
    std::size_t m_prefixBytes; // what the log writes of a line beyond its cleaned text
    std::size_t m_droppedBytes;
    std::shared_ptr<RelayAllowance> m_allowance;
    std::string m_partial[2];
    bool m_dropping = false;
};

// A line as it may enter the log: valid UTF-8 without C0 or C1 controls and without the bidi
// overrides and isolates, each of those (and each byte that is not UTF-8) as "?".
std::string cleanLogText(const std::string &raw);

} // namespace tv::netextd
