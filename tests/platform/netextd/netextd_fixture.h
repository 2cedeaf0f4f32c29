#pragma once
// What the tests of netextd share: raw exchanges on its socket (also as another user), and a
// fixture that runs the daemon in a private network namespace.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/types.h>

#include "foundation/json.h"
#include "netext/netext_client.h"
#include "netextd_harness.h"

namespace tv::test {

inline constexpr uid_t kNobody = 65534;

// IPv4 only, taking the default route, with DNS.
extern const Json kTunnelSettings;

// A frame with any length field in front of any body.
std::string frame(std::uint32_t length, const std::string &body);

// A blocking connection to `path` with a 5 s limit to connect and to receive; -1 when it fails.
int connectTo(const std::string &path);
// The messages that arrive on `fd` until `count` came, the connection closed or 5 s passed.
std::vector<Json> receive(int fd, std::size_t count);
// Sends one message on `fd`; false when it did not go out whole.
bool sendMessage(int fd, const Json &message);
// On a fresh connection `fd` to `path`: hello (bundle "b.one"), a new configuration saved, and its
// start asked for with the members of `start` (options) added; an app extension's provider is
// then started from this process, with `start`'s "dataHome" (a test member) as its data folder.
// The saved configuration's identifier; none when the save was not answered with a configuration.
std::optional<std::string> helloSaveStart(const std::string &path, int fd, const Json &start);
// A connection to `path` whose hello (bundle "b.one") was answered; -1 when not.
int helloConnection(const std::string &path);
// saveAndStartOwnProvider, then attachProvider from this process: the provider's connection, or -1.
int startAndAttachOwnProvider(const std::string &path, int fd);
// On `fd`, after its hello: a new configuration saved (id 2) and its start asked for (id 3), its
// provider left to the caller to start. The start's "launch" answer (program, identifier, token),
// or why there is none.
Json saveAndStartOwnProvider(int fd);
// A connection to `path` attached as the provider that `launch` names, its attach answered; -1
// when that failed.
int attachProvider(const std::string &path, const Json &launch);
// Starts an app extension's provider from this process as the service's "launch" answer asks.
std::optional<std::string> launchAppExtension(const std::string &path, const Json &launch, const std::string &dataHome);

// Blocking exchange on a fresh connection, usable in a forked child: sends each message and
// collects what arrives until `count` messages came or the connection closed.
std::vector<Json> exchange(const std::string &path, const std::vector<Json> &messages, std::size_t count);
// Runs `work` as another user in a child process; what it returned (null when the child failed).
Json runAsUser(uid_t uid, const std::function<Json()> &work);
// The same, forked at once by the calling thread and answered at `result()`, so that children run
// side by side while this process goes on. Fork only from the one thread that runs here: a child
// forked while another thread held an allocator's lock waits for it for ever (under a sanitizer).
class AsUser {
public:
    AsUser(uid_t uid, const std::function<Json()> &work);
    ~AsUser() { result(); }
    AsUser(const AsUser &) = delete;
    AsUser &operator=(const AsUser &) = delete;
    // What `work` returned (null when the child failed); the child is reaped at the first call.
    Json result();

private:
    pid_t m_pid = -1;
    int m_answer = -1;
    Json m_result;
};
// Runs `exchange` as another user in a child process; its messages as a JSON array text.
std::string exchangeAsUser(uid_t uid, const std::string &path, const std::vector<Json> &messages, std::size_t count);

// Runs `work` as `uid` in a child process, which ends with this object at the latest.
class ChildAsUser {
public:
    ChildAsUser(uid_t uid, const std::function<void()> &work);
    ~ChildAsUser() { end(); }
    ChildAsUser(const ChildAsUser &) = delete;
    ChildAsUser &operator=(const ChildAsUser &) = delete;
    void end();

private:
    pid_t m_pid;
};

// The descriptors the process `pid` has open.
std::size_t openDescriptors(qint64 pid);

// Asks for the saved configurations (bundle "b.one") over one connection, again and again for
// `ms` ms: the slowest answer's ms (a missing one counts as 5000).
qint64 slowestAnswer(const std::string &path, int ms);

class NetextdTest : public ::testing::Test {
protected:
    void SetUp() override;
    // A daemon still running must stop cleanly: status 0 (a sanitizer's findings end otherwise).
    void TearDown() override;

    std::shared_ptr<netext::NetextClient> client(const QString &bundle = QStringLiteral("com.brenmoor.tarnvale"),
                                                 const QString &bundlePath = {});
    netext::TunnelProviderManager saveConfiguration(netext::NetextClient &c, const Json &config);
    std::string readResolv() const;

    NetextdInstance daemon;
};

} // namespace tv::test
