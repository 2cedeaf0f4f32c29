#pragma once
// Runs a program under the sandbox of a systemd unit's [Service] section, as far as it can be
// reproduced without systemd: the file-system protections in a mount namespace of the child,
// the capability bounding set and no-new-privileges through setpriv, the descriptor limit and
// the umask, the private devices and the process-only /proc. The settings are read from the unit file itself, so the test and the shipped unit
// cannot drift apart; what it cannot reproduce (seccomp filters, the device cgroup) is named.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QProcess>
#include <QStringList>

namespace tv::test {

struct UnitFile {
    // Every assignment of [Service], in order, by key.
    std::multimap<std::string, std::string> service;

    static std::optional<UnitFile> read(const std::string &path, std::string *why);
    // The last assignment (empty when none).
    std::string value(const std::string &key) const;
    // All assignments, split at blanks.
    std::vector<std::string> words(const std::string &key) const;
};

class UnitSandbox {
public:
    explicit UnitSandbox(const UnitFile &unit);

    // Settings of the unit this sandbox leaves to systemd (a test prints them).
    const std::vector<std::string> &notReproduced() const { return m_notReproduced; }
    // The folders the unit has systemd make (state, runtime), to be made before the start.
    std::vector<std::pair<std::string, unsigned>> folders() const;
    // Sets `process` up to run the unit's ExecStart (with `extra` arguments) in the sandbox.
    void prepare(QProcess &process, const QStringList &extra = {}) const;
    // Sets `process` up to run `command` in its place, with the service's identity and sandbox.
    void prepareCommand(QProcess &process, const QStringList &command) const;

private:
    enum class Op { ReadOnly, Writable, Tmpfs, Inaccessible, Devices, ProcSubset };
    struct Step {
        Op op;
        std::string path;
        bool optional = false;
    };
    void add(Op op, const std::string &path, bool optional = false);

    std::vector<std::string> m_exec;
    std::vector<Step> m_steps;
    std::vector<std::string> m_devices; // device nodes that stay reachable
    std::string m_bounding;             // setpriv's --bounding-set, empty: all kept
    bool m_noNewPrivileges = false;
    long m_noFile = -1;
    int m_umask = -1;
    std::vector<std::pair<std::string, unsigned>> m_folders;
    std::vector<std::string> m_notReproduced;
};

} // namespace tv::test
