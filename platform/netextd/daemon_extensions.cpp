// netextd's system-extension activation and the administrator's approval.
#include "daemon.h"

#include <climits>
#include <cstdlib>

#include <sys/stat.h>

#include "client_messages.h"
#include "daemon_internal.h"
#include "foundation/fd_write.h"

namespace tv::netextd {

// Keeps one JSON record per extension under the state directory, and that record is what links the
// three methods. Activation checks the application bundle, stores the extension's version and
// source, then either answers at once or leaves the request waiting on its client. Approval sets
// the flag in the same record and answers the waiting requests of all clients. The approval query
// reads the record from disk on each call, so it sees a new approval without any cached state.
void Daemon::activate(Client *client, const Request &request)
{
    const Json &message = request.message;
    const long long id = request.id;
    const std::string extension = message["extension"].get<std::string>();
    const std::string host = message["hostBundle"].get<std::string>();
    char resolved[PATH_MAX];
    // realpath fails on a missing path and resolves links and "..", so the folder check below
    // compares real locations.
    if (host.empty() || host.front() != '/' || !::realpath(host.c_str(), resolved))
        return replyError(client, id, kSysexDomain, kSysexNotFound, "The application bundle was not found");
    const std::string hostPath = resolved;
    bool inApplications = false;
    for (const auto &dir : m_options.applicationDirs) {
        char base[PATH_MAX];
        // The added slash makes the match end at a folder boundary: with /Applications,
        // /Applications/A.app passes but /ApplicationsOld/A.app does not. A configured folder that
        // cannot be resolved is skipped.
        if (::realpath(dir.c_str(), base) && hostPath.rfind(std::string(base) + "/", 0) == 0)
            inApplications = true;
    }
    if (!inApplications)
        return replyError(client, id, kSysexDomain, kSysexUnsupportedParentLocation,
                          "The application is not in the Applications folder");
    const std::string extensionPath = hostPath + "/Contents/Library/SystemExtensions/" + extension + ".systemextension";
    struct stat st {};
    if (::stat(extensionPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return replyError(client, id, kSysexDomain, kSysexNotFound, "The system extension was not found in the application");
    Json info = readJsonFile(extensionPath + "/Info.json");
    if (!info.is_object())
        info = Json::object();
    const Json version{{"short_version", info.value("short_version", "")}, {"build", info.value("build", "")}};

    const std::string recordPath = m_options.stateDir + "/extensions/" + extension + ".json";
    Json record = readJsonFile(recordPath);
    if (!record.is_object())
        record = Json{{"approved", false}};
    // A first activation has no recorded version and sends no event. This is only a notice: the
    // request still gets its result, an error or needsApproval afterwards.
    if (record.contains("version") && record["version"] != version)
        client->socket->send(Json{{"kind", netext::kActivationKind},
                                  {"id", id},
                                  {"event", "replacing"},
                                  {"installed", record["version"]},
                                  {"new", version}});
    // Only these two members change, so an approval already in the record carries over to the new
    // version.
    record["version"] = version;
    record["source"] = extensionPath;
    if (!replaceFileContents(recordPath, record.dump()))
        return replyError(client, id, kSysexDomain, kSysexUnknown, "The extension record could not be written");
    if (record.value("approved", false))
        return reply(client, id, Json{{"result", 0}});
    // The request stays open here; approve() finds it by extension name and answers it with this
    // id.
    client->activations.emplace_back(extension, id);
    client->socket->send(Json{{"kind", netext::kActivationKind}, {"id", id}, {"event", "needsApproval"}});
}

void Daemon::approve(Client *client, const Request &request)
{
    const Json &message = request.message;
    const long long id = request.id;
    if (client->uid != 0)
        return replyError(client, id, kSysexDomain, kSysexAuthorizationRequired,
                          "Only an administrator can approve a system extension");
    const std::string extension = message["extension"].get<std::string>();
    const std::string recordPath = m_options.stateDir + "/extensions/" + extension + ".json";
    Json record = readJsonFile(recordPath);
    // Approval may come before any activation: the record then holds only the flag, and a later
    // activation succeeds at once.
    if (!record.is_object())
        record = Json::object();
    record["approved"] = true;
    // Written before anyone is answered, so no client hears of an approval that was not stored.
    if (!replaceFileContents(recordPath, record.dump()))
        return replyError(client, id, kSysexDomain, kSysexUnknown, "The approval could not be written");
    log("system extension " + extension + " approved");
    for (const auto &c : m_clients) {
        auto &list = c->activations;
        for (auto it = list.begin(); it != list.end();) {
            if (it->first == extension) {
                reply(c.get(), it->second, Json{{"result", 0}});
                // erase returns the next entry, so only the other branch advances; a client that
                // asked twice gets both ids answered.
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    reply(client, id, Json{{"ok", true}});
}

bool Daemon::isApprovedSystemExtension(const std::string &provider) const
{
    // The name becomes part of a file path, so it is checked first.
    if (!isValidIdentifier(provider))
        return false;
    const Json record = readJsonFile(m_options.stateDir + "/extensions/" + provider + ".json");
    // The type is tested before get<bool>, which throws on other kinds; a record with "approved":
    // 1 counts as not approved.
    return record.is_object() && record.contains("approved") && record["approved"].is_boolean() && record["approved"].get<bool>();
}

} // namespace tv::netextd
