// netextd's saved tunnel configurations, kept per user and host bundle.
#include "daemon.h"

#include <fstream>

#include "daemon_internal.h"
#include "foundation/fd_write.h"

namespace tv::netextd {

std::string randomIdentifier()
{
    unsigned char bytes[12];
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char *>(bytes), sizeof(bytes));
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

// A saved configuration as a client may write it: only the known members, of their kinds.
std::optional<Json> sanitizeManager(const Json &in, std::string *why)
{
    Json out = Json::object();
    out["identifier"] = in.contains("identifier") && in["identifier"].is_string() ? in["identifier"] : Json("");
    out["localizedDescription"] = in.contains("localizedDescription") && in["localizedDescription"].is_string() ? in["localizedDescription"] : Json("");
    out["enabled"] = in.contains("enabled") && in["enabled"].is_boolean() ? in["enabled"] : Json(false);
    if (in.contains("protocol") && !in["protocol"].is_null()) {
        const Json &p = in["protocol"];
        if (!p.is_object() || !p.contains("providerBundleIdentifier") || !p["providerBundleIdentifier"].is_string()) {
            *why = "the protocol configuration is malformed";
            return std::nullopt;
        }
        Json protocol = Json::object();
        protocol["providerBundleIdentifier"] = p["providerBundleIdentifier"];
        protocol["serverAddress"] = p.contains("serverAddress") && p["serverAddress"].is_string() ? p["serverAddress"] : Json("");
        const Json configuration = p.contains("providerConfiguration") ? p["providerConfiguration"] : Json();
        if (!configuration.is_null() && !configuration.is_object()) {
            *why = "the provider configuration is not an object";
            return std::nullopt;
        }
        protocol["providerConfiguration"] = configuration;
        out["protocol"] = protocol;
    } else {
        out["protocol"] = nullptr;
    }
    return out;
}

std::string Daemon::storePath(unsigned uid, const std::string &bundle) const
{
    return m_options.stateDir + "/users/" + std::to_string(uid) + "/" + bundle + ".json";
}

Json Daemon::loadStore(unsigned uid, const std::string &bundle) const
{
    Json store = readJsonFile(storePath(uid, bundle));
    if (!store.is_object() || !store.contains("managers") || !store["managers"].is_array())
        store = Json{{"managers", Json::array()}};
    return store;
}

bool Daemon::saveStore(unsigned uid, const std::string &bundle, const Json &store) const
{
    if (!makeDir(m_options.stateDir + "/users/" + std::to_string(uid), 0700))
        return false;
    return replaceFileContents(storePath(uid, bundle), store.dump(2));
}

Json *Daemon::findManager(Json &store, const std::string &identifier) const
{
    for (auto &m : store["managers"])
        if (m.value("identifier", "") == identifier)
            return &m;
    return nullptr;
}

Json Daemon::managerWithStatus(const Json &manager) const
{
    Json out = manager;
    out["status"] = status(manager.value("identifier", ""));
    return out;
}

} // namespace tv::netextd
