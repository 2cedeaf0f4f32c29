// The sessions' networks as the service changes and removes them: checked before anything is
// touched, then a slice at a time through the queue that the users share.
#include <algorithm>

#include <unistd.h>

#include "daemon_internal.h"
#include "netext/provider_protocol.h"
#include "dns_restore.h"
#include "network_queue.h"

namespace tv::netextd {

void Daemon::changeSettings(Session *s, long long request, const Json &settings)
{
    double cost = 0;
    if (!settings.is_null()) {
        try {
            cost = 2.0 * double(TunnelNetwork::check(settings));
        } catch (const std::exception &e) {
            // Refused before anything is touched: the network in place goes on working.
            log("tunnel settings of " + s->identifier + " refused: " + e.what());
            Json answer = netext::messageOf(netext::ServiceKind::SettingsApplied, {{"id", request}});
            answer["error"] = e.what();
            s->provider->send(answer);
            return;
        }
    }
    s->change = std::make_unique<SettingsChange>();
    s->change->serial = m_nextChange++;
    s->change->request = request;
    s->change->settings = settings;
    m_networkQueue->add(
        s->uid, cost, [this, identifier = s->identifier, serial = s->change->serial] { return changeSlice(identifier, serial); });
}

NetworkQueue::Turn Daemon::changeSlice(const std::string &identifier, long long serial)
{
    using Turn = NetworkQueue::Turn;
    const auto it = m_sessions.find(identifier);
    // An ended session took what its change had done.
    if (it == m_sessions.end() || !it->second->change || it->second->change->serial != serial)
        return Turn::Done;
    Session *s = it->second.get();
    SettingsChange &c = *s->change;
    if (!c.begun) {
        c.begun = true;
        c.hadNetwork = bool(s->network);
        if (s->network) {
            s->network->closeDescriptor();
            c.removing = s->network->record();
            s->network.reset();
        }
    }
    if (c.removing) {
        if (!TunnelNetwork::removeRoutes(*c.removing, kSliceOperations))
            return Turn::More;
        TunnelNetwork::teardown(*c.removing);
        c.removing.reset();
        // A restore of the replaced network's DNS that could not be written is kept and tried again.
        if (m_pendingRestores)
            m_pendingRestores->schedule();
        if (!c.error && !c.settings.is_null())
            return Turn::More;
        finishChange(s);
        return Turn::Done;
    }
    // Recorded first: a crash midway leaves rules and routes that outlive the device.
    if (c.recordPending || c.making)
        return Turn::Waiting;
    if (!c.applying) {
        makeDevice(s);
        return Turn::Waiting;
    }
    try {
        if (!c.applying->step(kSliceOperations))
            return Turn::More;
    } catch (const std::exception &e) {
        log("tunnel settings of " + s->identifier + " refused: " + e.what());
        c.error = e.what();
        c.resolverUnwritable = dynamic_cast<const ResolverUnwritable *>(&e) != nullptr;
        c.applying->closeDescriptor();
        c.removing = c.applying->record();
        c.applying.reset();
        return Turn::More;
    }
    s->network = c.applying->take();
    c.applying.reset();
    finishChange(s);
    return Turn::Done;
}

void Daemon::makeDevice(Session *s)
{
    // Making a device waits for the kernel's lock of the whole network, which others may hold
    // for long: not on the loop. It is the change's own until it comes back.
    struct Made {
        std::optional<TunnelNetwork::Applying> applying;
        Json planned;
        std::string error;
    };
    const auto made = std::make_shared<Made>();
    SettingsChange &c = *s->change;
    c.making = true;
    m_networkWorker->submitWork(
        [made, settings = c.settings, slot = s->slot, mark = s->mark, options = m_options.network] {
            try {
                made->applying.emplace(settings, slot, mark, options, [&made](const Json &planned) { made->planned = planned; });
            } catch (const std::exception &e) {
                made->error = e.what();
            }
        },
        [this, made, identifier = s->identifier, serial = c.serial] {
            const auto it = m_sessions.find(identifier);
            if (it == m_sessions.end() || !it->second->change || it->second->change->serial != serial) {
                // The session ended meanwhile: only the device was made, which goes with its
                // descriptor (with `made`).
                return m_networkQueue->poke();
            }
            Session *s = it->second.get();
            SettingsChange &c = *s->change;
            c.making = false;
            if (!made->applying) {
                log("tunnel settings of " + identifier + " refused: " + made->error);
                c.error = made->error;
                finishChange(s); // nothing of it was left behind
                return m_networkQueue->poke();
            }
            c.applying = std::move(made->applying);
            c.recordPending = true;
            writeSessionRecord(*s, &made->planned, [this, identifier, serial] {
                const auto found = m_sessions.find(identifier);
                if (found != m_sessions.end() && found->second->change && found->second->change->serial == serial)
                    found->second->change->recordPending = false;
                m_networkQueue->poke();
            });
        });
}

void Daemon::finishChange(Session *s)
{
    const std::unique_ptr<SettingsChange> c = std::move(s->change);
    writeSessionRecord(*s);
    Json answer = netext::messageOf(netext::ServiceKind::SettingsApplied, {{"id", c->request}});
    if (c->error) {
        answer["error"] = *c->error;
        s->provider->send(answer);
        // The network it was to replace is gone: the session is connected no more. A tunnel
        // without its DNS would send every look-up out by the uplink: it ends now, saying why,
        // rather than after the provider's own attempts.
        if ((c->hadNetwork || c->resolverUnwritable) && !s->stopping && !s->ended) {
            const std::string why =
                c->resolverUnwritable ? "The VPN's DNS could not be set: " : "The tunnel settings could not be applied: ";
            s->error = Json{{"domain", kVpnDomain}, {"code", kConnectionFailed}, {"description", why + *c->error}};
            stopSession(s, 1);
        }
        return;
    }
    if (!s->network) {
        s->provider->send(answer);
        return;
    }
    answer["interface"] = s->network->interfaceName();
    answer["mark"] = s->mark;
    answer["fd"] = true;
    s->provider->send(answer, s->network->descriptor());
    if (std::exchange(s->startedEarly, false))
        providerMessage(s, netext::messageOf(netext::ProviderKind::Started));
}

std::vector<Json> Daemon::leftNetworks(Session *s)
{
    std::vector<Json> out;
    if (s->change) {
        if (s->change->removing)
            out.push_back(*s->change->removing);
        if (s->change->applying) {
            s->change->applying->closeDescriptor();
            out.push_back(s->change->applying->record());
        }
        s->change.reset();
    }
    if (s->network) {
        s->network->closeDescriptor();
        out.push_back(s->network->record());
        s->network.reset();
    }
    return out;
}

void Daemon::removeNetworks(unsigned uid, std::vector<Json> records, std::function<void()> done)
{
    struct Work {
        std::vector<Json> records;
        std::function<void()> done;
    };
    const auto work = std::make_shared<Work>(Work{std::move(records), std::move(done)});
    const auto slice = [work] {
        if (!work->records.empty()) {
            Json &record = work->records.back();
            if (!TunnelNetwork::removeRoutes(record, kSliceOperations))
                return NetworkQueue::Turn::More;
            TunnelNetwork::teardown(record);
            work->records.pop_back();
        }
        if (!work->records.empty())
            return NetworkQueue::Turn::More;
        if (work->done)
            std::exchange(work->done, nullptr)();
        return NetworkQueue::Turn::Done;
    };
    // A small network is gone at once, as the session ends; a large one waits its turns. Removing
    // what was applied costs nothing more: its change paid for it.
    if (slice() != NetworkQueue::Turn::Done)
        m_networkQueue->add(uid, 0, slice);
}

unsigned Daemon::newSessionMark()
{
    for (;;) {
        const unsigned mark = kSessionMarkBase + m_nextMark++ % kSessionMarkSpan;
        if (std::none_of(m_sessions.begin(), m_sessions.end(), [mark](const auto &entry) { return entry.second->mark == mark; }))
            return mark;
    }
}

} // namespace tv::netextd
