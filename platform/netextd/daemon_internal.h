#pragma once
// What the parts of netextd share: the error domains and codes it answers with, its log, small
// file helpers, and the records it keeps of a client and of a provider session.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "daemon.h"
#include "netext/framed_socket.h"

class QProcess;
class QSocketNotifier;

namespace tv::netextd {
class OutputRelay;
}

namespace tv::netextd {

inline const char *const kVpnDomain = "NEVPNErrorDomain";
inline const char *const kSysexDomain = "OSSystemExtensionErrorDomain";
// Codes of the VPN error domain.
enum {
    kConfigurationInvalid = 1,
    kConfigurationDisabled = 2,
    kConnectionFailed = 3,
    kConfigurationStale = 4,
    kReadWriteFailed = 5,
    kConfigurationUnknown = 6
};
// Codes of the system-extension domain.
enum {
    kSysexUnknown = 1,
    kSysexMissingEntitlement = 2,
    kSysexUnsupportedParentLocation = 3,
    kSysexNotFound = 4,
    kSysexAuthorizationRequired = 13
};

void log(const std::string &text);
// What `log(text)` writes: the text behind the system log's own header, with its line end.
std::size_t logBytes(const std::string &text);
bool makeDir(const std::string &path, mode_t mode);
bool readText(const std::string &path, std::string *out);
Json readJsonFile(const std::string &path);

// A new configuration's identifier.
std::string randomIdentifier();
// A saved configuration as a client may write it: only the known members, of their kinds.
std::optional<Json> sanitizeManager(const Json &in, std::string *why);

struct Daemon::Client {
    std::unique_ptr<netext::FramedSocket> socket;
    unsigned uid = 0;
    std::string bundle; // set by its hello
    long long serial = 0;
    std::vector<std::pair<std::string, long long>> activations; // extension, request id
    std::chrono::steady_clock::time_point lastRequest;
};

// A change of a session's tunnel settings: the network it replaces is removed, then the new one
// applied, each a slice at a time.
struct Daemon::SettingsChange {
    long long serial = 0;
    long long request = 0; // the provider's
    Json settings;         // null: the network is only removed
    bool begun = false;
    bool hadNetwork = false;
    bool recordPending = false;   // what it may apply is not on disk yet
    bool making = false;          // its device is being made off the loop
    std::optional<Json> removing; // what is being removed: the replaced network, or a failed apply
    std::optional<TunnelNetwork::Applying> applying;
    std::optional<std::string> error;
    bool resolverUnwritable = false; // the error: the tunnel's DNS could not be put in place
};

struct Daemon::Session {
    std::string identifier;
    unsigned uid = 0;
    std::string bundle;
    int slot = 0;
    QProcess *process = nullptr;  // a system extension's, started here
    OutputRelay *relay = nullptr; // a child of the process
    // An app extension's provider is started on its user's side and attaches with this token;
    // it is then known by the connection's peer credentials.
    std::string token;
    long long askedBy = 0; // the serial of the client connection whose start launches that provider
    long long pid = 0;
    QSocketNotifier *exitNotifier = nullptr;
    Json startMessage; // what the provider is told first, once it is there
    std::unique_ptr<netext::FramedSocket> provider;
    std::optional<TunnelNetwork> network;
    unsigned mark = 0;                      // its own: only its rules send sockets that carry it around its tunnel
    std::unique_ptr<SettingsChange> change; // under way, a slice at a time
    // Changes of the tunnel settings it may still make at once, and when that was counted.
    double settingsAllowance = kSettingsBurst;
    std::chrono::steady_clock::time_point settingsCounted = std::chrono::steady_clock::now();
    bool settingsRefused = false; // the last change asked for was refused as too many
    QTimer *startTimer = nullptr;
    QTimer *stopTimer = nullptr;
    bool stopping = false;
    bool ended = false;
    bool startedEarly = false;                                     // said "started" before its network was in place
    std::optional<Json> error;                                     // why the tunnel went down, when it was not asked to
    std::map<long long, std::pair<long long, long long>> messages; // provider request -> client serial, id
    int exitFd = -1;                                               // readable once the provider has exited (a pidfd)
};

} // namespace tv::netextd
