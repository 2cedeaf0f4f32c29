// netextd's saved tunnel configurations, kept per user and host bundle, within per-user limits
// of count and size.
#include "daemon.h"

#include <fstream>
#include <set>

#include <dirent.h>
#include <sys/stat.h>

#include "client_messages.h"
#include "daemon_internal.h"
#include "foundation/fd_write.h"
#include "netext/frame_parser.h"
#include "netext/framed_socket.h"
#include "netext/wire.h"

namespace tv::netextd {

// Twelve random bytes become 24 upper-case hex digits, the high half of each byte first: 0xA7
// gives "A7". workOnStore names a configuration this way when it is saved without an identifier.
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
    // The result is built from an empty object, so a member that is not copied here is dropped,
    // such as the status withStatus adds to replies when a client saves back what it loaded.
    // Outside the protocol, a member of the wrong kind takes its default; a malformed protocol
    // refuses the whole save, with the reason in `why`.
    Json out = Json::object();
    out["identifier"] = in.contains("identifier") && in["identifier"].is_string() ? in["identifier"] : Json("");
    out["localizedDescription"] =
        in.contains("localizedDescription") && in["localizedDescription"].is_string() ? in["localizedDescription"] : Json("");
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
        // An absent provider configuration counts as null and is stored as null. An object is kept
        // whole, without a look at its members.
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

// The entry is made on first use, so this lookup has no failure case; releaseUnusedStores takes
// entries out again.
Daemon::UserStores &Daemon::userStores(unsigned uid) { return m_stores[uid]; }

namespace {

// A store (or a request) this large is read, encoded and written off the loop; smaller ones at once.
constexpr std::size_t kInlineStoreBytes = 256u * 1024u;

// A user's store files, read and parsed (off the loop when they are large).
struct StoreFiles {
    // readStores fills the directory and the bundles on the loop; readStoreFiles fills the two
    // maps, which lack a bundle whose file it passed over.
    std::string dir;
    std::vector<std::string> bundles;
    std::map<std::string, std::shared_ptr<const Json>> read;
    std::map<std::string, std::size_t> bytes;
};

void readStoreFiles(StoreFiles &files)
{
    for (const std::string &bundle : files.bundles) {
        std::string text;
        if (!readText(files.dir + "/" + bundle + ".json", &text))
            continue;
        // With exceptions turned off, text that is not JSON parses to a discarded value, which is
        // no object. A damaged file is therefore passed over like an unreadable one, and its
        // bundle appears to have no store.
        Json store = Json::parse(text, nullptr, false);
        if (!store.is_object() || !store.contains("managers") || !store["managers"].is_array())
            continue;
        // Only entries the service itself could have written.
        Json kept = Json::array();
        // findManager and runStoreJob use `identifier` without checking it again, so an entry
        // without a string there must not get past this point.
        for (Json &m : store["managers"])
            if (m.is_object() && m.contains("identifier") && m["identifier"].is_string())
                kept.push_back(std::move(m));
        files.read[bundle] = std::make_shared<const Json>(Json{{"managers", std::move(kept)}});
        // This is the length of the file's text, the same measure runStoreJob takes of what it
        // writes, so the sums held against the byte limit agree.
        files.bytes[bundle] = text.size();
    }
}

} // namespace

// Reads a user's files once; later calls return at once. Afterwards the user is either loaded or
// busy, so a caller has to look at `busy` before it uses the stores. A missing directory is no
// error: the user is then loaded with no stores.
void Daemon::readStores(unsigned uid)
{
    UserStores &stores = userStores(uid);
    if (stores.loaded || stores.busy)
        return;
    auto files = std::make_shared<StoreFiles>();
    files->dir = m_options.stateDir + "/users/" + std::to_string(uid);
    std::size_t total = 0;
    if (DIR *d = ::opendir(files->dir.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            // The bundle is the file name without its last five characters: "a.b.json" gives
            // "a.b". The length test leaves out a bare ".json", whose bundle would be empty.
            if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0
                || !isValidIdentifier(name.substr(0, name.size() - 5)))
                continue;
            struct stat st {};
            if (::fstatat(::dirfd(d), name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
            // The sizes are summed before any file is read, because the sum decides where the
            // reading is done.
            total += std::size_t(st.st_size);
            files->bundles.push_back(name.substr(0, name.size() - 5));
        }
        ::closedir(d);
    }
    // The entry is looked up again by uid because this may run later, as part of the worker's
    // completion.
    const auto apply = [this, files, uid] {
        UserStores &stores = userStores(uid);
        stores.bundles = std::move(files->read);
        stores.bytes = std::move(files->bytes);
        stores.loaded = true;
    };
    if (total < kInlineStoreBytes) {
        readStoreFiles(*files);
        return apply();
    }
    // Set before the work is handed over: until it is cleared no second read starts,
    // handleConfiguration queues its requests, and releaseUnusedStores leaves the entry in place.
    stores.busy = true;
    m_storeWorker->submitWork([files] { readStoreFiles(*files); },
                              [this, apply, uid] {
                                  apply();
                                  storesRead(uid);
                              });
}

void Daemon::storesRead(unsigned uid)
{
    // This clears `busy` and starts the configuration requests that waited, so they go ahead of
    // the deferred messages served below.
    storeWorkDone(uid);
    UserStores &stores = userStores(uid);
    while (stores.loaded && !stores.deferred.empty()) {
        // A message is taken off the queue before it is served, so one that throws is not met
        // again. It is matched to its client by serial, and dropped if that client has gone or its
        // socket has closed.
        auto [serial, message] = std::move(stores.deferred.front());
        stores.deferred.pop_front();
        for (const auto &c : m_clients)
            if (c->serial == serial && c->socket->isOpen()) {
                try {
                    serve(c.get(), message);
                } catch (const std::exception &e) {
                    log(std::string("refused a request: ") + e.what());
                }
                break;
            }
    }
}

// A user counts as used while a client or a session has that uid. An entry with work or queued
// requests stays even without either, since the completion looks it up again and the queues would
// be lost with it. Once an entry is gone, the next readStores reads the files anew.
void Daemon::releaseUnusedStores()
{
    std::set<unsigned> used;
    for (const auto &c : m_clients)
        used.insert(c->uid);
    for (const auto &[identifier, s] : m_sessions)
        used.insert(s->uid);
    std::erase_if(m_stores, [&used](const auto &entry) {
        const auto &[uid, stores] = entry;
        return !stores.busy && stores.waiting.empty() && stores.deferred.empty() && !used.contains(uid);
    });
}

// Answers from memory alone, so readStores must have finished first; before that, a user looks as
// if nothing were saved. The reference leads into the bundle's current store and must not be kept
// across a change, which puts another store in its place.
const Json &Daemon::loadStore(unsigned uid, const std::string &bundle)
{
    static const Json empty{{"managers", Json::array()}};
    const UserStores &stores = userStores(uid);
    const auto it = stores.bundles.find(bundle);
    return it == stores.bundles.end() ? empty : *it->second;
}

// The pointer leads into `store` and lasts no longer than it does; nullptr means that no entry has
// this identifier.
const Json *Daemon::findManager(const Json &store, const std::string &identifier) const
{
    for (const auto &m : store["managers"])
        if (m["identifier"].get<std::string>() == identifier)
            return &m;
    return nullptr;
}

void Daemon::handleConfiguration(Client *client, const Request &asked)
{
    UserStores &stores = userStores(client->uid);
    readStores(client->uid);
    // The reply keeps its place among what the client is sent meanwhile (replies to its later
    // requests, status events).
    StoreRequest request{
        client->serial, asked.kind, asked.id, asked.message, client->socket->reserve(), client->socket->lastMessageBytes()};
    // Busy here means that the read just started is still running or that an earlier job of this
    // user is. storeWorkDone takes the request up later, in the order of arrival.
    if (stores.busy) {
        stores.waiting.push_back(std::move(request));
        return;
    }
    workOnStore(client, std::move(request));
}

namespace {

// What the worker is given and gives back for one configuration request.
struct StoreJob {
    // given
    std::shared_ptr<const Json> store; // none: the bundle has no store yet
    // workOnStore fills these fields on the loop, because statuses and the other bundles' sizes
    // come from the daemon's own state. The job then needs nothing of the daemon while it runs on
    // the worker.
    netext::ClientKind kind = netext::ClientKind::Load;
    long long id = 0;
    std::string identifier;
    std::optional<Json> manager; // a save's sanitized configuration; its identifier set
    bool adds = false;
    std::vector<int> statuses; // of the store's configurations, in order
    int status = 1;            // of `identifier`
    // The first two are sums over the user's other bundles; the last two describe this bundle
    // before the change. Together they tell going over a limit from merely being over it.
    std::size_t otherCount = 0, otherBytes = 0, countBefore = 0, sizeBefore = 0;
    std::string dir, path;
    // given back
    std::shared_ptr<const Json> next; // the changed store, when it was written
    std::size_t nextBytes = 0;
    std::string frame; // the reply
};

// The status goes onto a copy made for the reply, so it does not enter the stored configuration.
Json withStatus(const Json &manager, int status)
{
    Json out = manager;
    out["status"] = status;
    return out;
}

// The reply is complete with kind and id, so workOnStore can send it without passing through the
// end of runStoreJob.
Json errorReply(long long id, int code, const std::string &description)
{
    return Json{{"error", {{"domain", kVpnDomain}, {"code", code}, {"description", description}}},
                {"kind", netext::kReplyKind},
                {"id", id}};
}

// Works out one request from the job alone, on the loop or on the worker. A change is made on a
// copy of the store, as the original is shared with the daemon, and `next` is set only once the
// file is written.
void runStoreJob(StoreJob &job)
{
    static const Json empty{{"managers", Json::array()}};
    const Json &store = job.store ? *job.store : empty;
    Json reply;
    using K = netext::ClientKind;
    if (job.kind == K::Load) {
        Json list = Json::array();
        // Statuses are matched by position, which holds because workOnStore listed them from this
        // same store in the same order.
        std::size_t i = 0;
        for (const auto &m : store["managers"])
            list.push_back(withStatus(m, job.statuses[i++]));
        reply = Json{{"managers", std::move(list)}};
    } else if (job.kind == K::LoadOne) {
        for (const auto &m : store["managers"])
            if (m["identifier"] == job.identifier)
                reply = Json{{"manager", withStatus(m, job.status)}};
        if (reply.is_null())
            reply = errorReply(job.id, kConfigurationStale, "The configuration no longer exists");
    } else {
        Json next = store;
        auto &list = next["managers"];
        if (job.kind == K::Save && job.adds) {
            list.push_back(*job.manager);
        } else {
            // The first match is replaced or erased and the loop left at once; erasing makes `it`
            // invalid, so it must not be advanced.
            for (auto it = list.begin(); it != list.end(); ++it)
                if ((*it)["identifier"] == job.identifier) {
                    if (job.kind == K::Save)
                        *it = *job.manager;
                    else
                        list.erase(it);
                    break;
                }
        }
        // Suppose the other bundles hold 40 and a removal takes this one from 5 to 4: the count is
        // 44, but 4 > 5 is false, so the removal passes whatever the limit. Adding a sixth gives
        // 46, and 6 > 5 leaves the limit to decide.
        const std::size_t count = job.otherCount + list.size();
        std::string text;
        // What does not grow always passes: a user over the limits can still remove and shrink.
        if (count > kMaxConfigurationsPerUser && list.size() > job.countBefore) {
            reply = errorReply(job.id, kReadWriteFailed, "Too many saved configurations");
        } else if (text = next.dump(2);
                   job.otherBytes + text.size() > kMaxConfigurationBytesPerUser && text.size() > job.sizeBefore) {
            reply = errorReply(job.id, kReadWriteFailed, "The saved configurations take too much space");
        } else if (!makeDir(job.dir, 0700) || !replaceFileContents(job.path, text)) {
            reply = errorReply(job.id, kReadWriteFailed, "The configuration could not be saved");
        } else {
            // Reached only after the file was replaced. When a check or the write fails, `next`
            // stays null and the daemon goes on with the store it had.
            job.nextBytes = text.size();
            job.next = std::make_shared<const Json>(std::move(next));
            // A save answers with the whole configuration, which is how the client learns the
            // identifier given to a new one.
            reply = job.kind == K::Save ? Json{{"manager", withStatus(*job.manager, job.status)}} : Json{{"ok", true}};
        }
    }
    reply["kind"] = netext::kReplyKind;
    reply["id"] = job.id;
    // The reply is encoded within the job, so a large one does not hold up the loop when the job
    // runs on the worker.
    job.frame = netext::encodeMessage(reply);
}

} // namespace

// Must be called while no other job of this user runs. It checks the request and takes a snapshot
// on the loop, then runs the job here or on the worker. A refusal fills the reserved place
// directly and changes nothing.
void Daemon::workOnStore(Client *client, StoreRequest request)
{
    const auto refuse = [&](int code, const std::string &description) {
        client->socket->fill(request.place, netext::encodeMessage(errorReply(request.id, code, description)));
    };
    const unsigned uid = client->uid;
    const std::string bundle = client->bundle;
    UserStores &stores = userStores(uid);
    const auto current = stores.bundles.find(bundle);
    auto job = std::make_shared<StoreJob>();
    // Sharing the pointer keeps this store alive and unchanged for the worker.
    job->store = current == stores.bundles.end() ? nullptr : current->second;
    const Json &store = job->store ? *job->store : loadStore(uid, bundle);
    job->kind = request.kind;
    job->id = request.id;
    const Json &message = request.message;
    job->identifier = message.contains("identifier") && message["identifier"].is_string()
        ? message["identifier"].get<std::string>()
        : std::string();

    using K = netext::ClientKind;
    if (request.kind == K::Load) {
        for (const auto &m : store["managers"])
            job->statuses.push_back(status(m.value("identifier", "")));
    } else if (request.kind == K::Save) {
        std::string why;
        auto clean = sanitizeManager(message["manager"], &why);
        if (!clean)
            return refuse(kConfigurationInvalid, why);
        job->identifier = (*clean)["identifier"].get<std::string>();
        if (job->identifier.empty()) {
            // An empty identifier asks for a new configuration. The new name goes into both the
            // job and the configuration, since one is used for the status and the other is what
            // gets stored.
            job->identifier = randomIdentifier();
            (*clean)["identifier"] = job->identifier;
            job->adds = true;
        } else if (!findManager(store, job->identifier)) {
            // An identifier that is not in the store is refused rather than added, so a late save
            // cannot bring back a configuration that was removed, and a client cannot choose a new
            // name itself.
            return refuse(kConfigurationStale, "The configuration no longer exists");
        }
        job->manager = std::move(clean);
    } else if (request.kind == K::Remove && (job->identifier.empty() || !findManager(store, job->identifier))) {
        return refuse(kConfigurationStale, "The configuration no longer exists");
    }
    job->status = status(job->identifier);
    for (const auto &[name, other] : stores.bundles)
        if (name != bundle)
            job->otherCount += (*other)["managers"].size();
    for (const auto &[name, size] : stores.bytes)
        if (name != bundle)
            job->otherBytes += size;
    job->countBefore = store["managers"].size();
    const auto sizeBefore = stores.bytes.find(bundle);
    job->sizeBefore = sizeBefore == stores.bytes.end() ? 0 : sizeBefore->second;
    job->dir = m_options.stateDir + "/users/" + std::to_string(uid);
    job->path = storePath(uid, bundle);

    const std::uint64_t place = request.place;
    // The client may be gone by the time the job ends, so its serial is kept rather than the
    // pointer; without a matching client the reply is dropped, but a change already written still
    // counts.
    const long long serial = client->serial;
    const auto finish = [this, job, uid, bundle, serial, place] {
        UserStores &stores = userStores(uid);
        if (job->next) {
            stores.bundles[bundle] = job->next;
            stores.bytes[bundle] = job->nextBytes;
            // Removing a configuration also ends its session. User and bundle are compared too, so
            // a session of another user or bundle under the same identifier is left running.
            const auto session = m_sessions.find(job->identifier);
            if (job->kind == netext::ClientKind::Remove && session != m_sessions.end() && session->second->uid == uid
                && session->second->bundle == bundle)
                stopSession(session->second.get(), 0);
        }
        for (const auto &c : m_clients)
            if (c->serial == serial)
                c->socket->fill(place, std::move(job->frame));
    };
    // The store's old size and the request are counted together against 262144 bytes: a store of
    // 200 KiB with a request of 30 KiB is handled here, with one of 60 KiB on the worker.
    if (job->sizeBefore + request.bytes < kInlineStoreBytes) {
        runStoreJob(*job);
        return finish();
    }
    // One job at a time for each user: two saves working from the same snapshot would each write a
    // store without the other's change.
    stores.busy = true;
    m_storeWorker->submitWork([job] { runStoreJob(*job); },
                              [this, finish, uid] {
                                  // The new store must be in place before storeWorkDone starts the
                                  // next request, which takes its snapshot from it.
                                  finish();
                                  storeWorkDone(uid);
                              });
}

void Daemon::storeWorkDone(unsigned uid)
{
    UserStores &stores = userStores(uid);
    stores.busy = false;
    // Small requests finish within this loop; a large one sets `busy` again and ends it, and its
    // own completion comes back here for the rest. With small, large, small waiting, the third
    // runs after the second's completion. A request whose client has left is dropped without being
    // carried out.
    while (!stores.busy && !stores.waiting.empty()) {
        StoreRequest next = std::move(stores.waiting.front());
        stores.waiting.pop_front();
        for (const auto &c : m_clients)
            if (c->serial == next.clientSerial && c->socket->isOpen()) {
                workOnStore(c.get(), std::move(next));
                break;
            }
    }
}

} // namespace tv::netextd
