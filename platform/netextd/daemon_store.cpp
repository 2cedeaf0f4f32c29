// netextd's saved tunnel configurations, kept per user and host bundle, within per-user limits
// of count and size.
#include "daemon.h"

#include <fstream>

#include <dirent.h>

#include "client_messages.h"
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

Daemon::UserStores &Daemon::userStores(unsigned uid)
{
    const auto found = m_stores.find(uid);
    if (found != m_stores.end())
        return found->second;
    UserStores &stores = m_stores[uid];
    const std::string dir = m_options.stateDir + "/users/" + std::to_string(uid);
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0 || !isValidIdentifier(name.substr(0, name.size() - 5)))
                continue;
            std::string text;
            if (!readText(dir + "/" + name, &text))
                continue;
            Json store = Json::parse(text, nullptr, false);
            if (!store.is_object() || !store.contains("managers") || !store["managers"].is_array())
                continue;
            // Only entries the service itself could have written.
            Json kept = Json::array();
            for (const Json &m : store["managers"])
                if (m.is_object() && m.contains("identifier") && m["identifier"].is_string())
                    kept.push_back(m);
            const std::string bundle = name.substr(0, name.size() - 5);
            stores.bundles[bundle] = Json{{"managers", std::move(kept)}};
            stores.bytes[bundle] = text.size();
        }
        ::closedir(d);
    }
    return stores;
}

const Json &Daemon::loadStore(unsigned uid, const std::string &bundle)
{
    static const Json empty{{"managers", Json::array()}};
    const UserStores &stores = userStores(uid);
    const auto it = stores.bundles.find(bundle);
    return it == stores.bundles.end() ? empty : it->second;
}

std::optional<std::string> Daemon::saveStore(unsigned uid, const std::string &bundle, Json store)
{
    UserStores &stores = userStores(uid);
    std::size_t count = store["managers"].size();
    for (const auto &[name, other] : stores.bundles)
        if (name != bundle)
            count += other["managers"].size();
    const auto current = stores.bundles.find(bundle);
    const std::size_t countBefore = current == stores.bundles.end() ? 0 : current->second["managers"].size();
    // What does not grow always passes: a user over the limits can still remove and shrink.
    if (count > kMaxConfigurationsPerUser && store["managers"].size() > countBefore)
        return "Too many saved configurations";
    const std::string text = store.dump(2);
    std::size_t bytes = text.size();
    for (const auto &[name, size] : stores.bytes)
        if (name != bundle)
            bytes += size;
    const auto sizeBefore = stores.bytes.find(bundle);
    if (bytes > kMaxConfigurationBytesPerUser && text.size() > (sizeBefore == stores.bytes.end() ? 0 : sizeBefore->second))
        return "The saved configurations take too much space";
    if (!makeDir(m_options.stateDir + "/users/" + std::to_string(uid), 0700) || !replaceFileContents(storePath(uid, bundle), text))
        return "The configuration could not be saved";
    stores.bundles[bundle] = std::move(store);
    stores.bytes[bundle] = text.size();
    return std::nullopt;
}

const Json *Daemon::findManager(const Json &store, const std::string &identifier) const
{
    for (const auto &m : store["managers"])
        if (m["identifier"].get<std::string>() == identifier)
            return &m;
    return nullptr;
}

void Daemon::handleConfiguration(Client *client, const std::string &kind, long long id, const Json &message)
{
    const Json &store = loadStore(client->uid, client->bundle);
    const std::string identifier = message.contains("identifier") && message["identifier"].is_string() ? message["identifier"].get<std::string>() : std::string();
    const Json *manager = identifier.empty() ? nullptr : findManager(store, identifier);

    if (kind == "load") {
        Json list = Json::array();
        for (const auto &m : store["managers"])
            list.push_back(managerWithStatus(m));
        reply(client, id, Json{{"managers", list}});
    } else if (kind == "loadOne") {
        if (!manager)
            return replyError(client, id, kVpnDomain, kConfigurationStale, "The configuration no longer exists");
        reply(client, id, Json{{"manager", managerWithStatus(*manager)}});
    } else if (kind == "save") {
        std::string why;
        auto clean = sanitizeManager(message["manager"], &why);
        if (!clean)
            return replyError(client, id, kVpnDomain, kConfigurationInvalid, why);
        Json next = store;
        std::string target = (*clean)["identifier"].get<std::string>();
        if (target.empty()) {
            target = randomIdentifier();
            (*clean)["identifier"] = target;
            next["managers"].push_back(*clean);
        } else if (findManager(store, target)) {
            for (auto &m : next["managers"])
                if (m["identifier"] == target)
                    m = *clean;
        } else {
            return replyError(client, id, kVpnDomain, kConfigurationStale, "The configuration no longer exists");
        }
        if (const auto refused = saveStore(client->uid, client->bundle, std::move(next)))
            return replyError(client, id, kVpnDomain, kReadWriteFailed, *refused);
        reply(client, id, Json{{"manager", managerWithStatus(*clean)}});
    } else if (kind == "remove") {
        if (!manager)
            return replyError(client, id, kVpnDomain, kConfigurationStale, "The configuration no longer exists");
        Json next = store;
        auto &list = next["managers"];
        for (auto it = list.begin(); it != list.end(); ++it)
            if ((*it)["identifier"] == identifier) {
                list.erase(it);
                break;
            }
        if (const auto refused = saveStore(client->uid, client->bundle, std::move(next)))
            return replyError(client, id, kVpnDomain, kReadWriteFailed, *refused);
        const auto session = m_sessions.find(identifier);
        if (session != m_sessions.end() && session->second->uid == client->uid && session->second->bundle == client->bundle)
            stopSession(session->second.get(), 0);
        reply(client, id, Json{{"ok", true}});
    }
}

Json Daemon::managerWithStatus(const Json &manager) const
{
    Json out = manager;
    out["status"] = status(manager.value("identifier", ""));
    return out;
}

} // namespace tv::netextd
