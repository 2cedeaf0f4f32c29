/*
 * Checks a configuration in passes and collects the problems as codes; only a missing outbound
 * list ends the work early. The first pass gathers the tags of outbounds and endpoints and the
 * member lists of groups, the second compares members, defaults and detours with them. A search
 * for cycles among the groups follows, then the references held by route, dns, endpoints,
 * inbounds, services and ntp. Checker carries the shared state: the known tags and the growing
 * list of problems.
 */
#include "connection/config/tunnel_config_validation.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace tv {

namespace {

// A non-empty text, or null.
const std::string *reference(const Json &object, const char *key)
{
    // The result points into `object`, which must outlive it. An empty text counts as no
    // reference, so it is never reported as dangling.
    const Json *value = jsonFind(object, key);
    if (!value || !value->is_string() || value->get_ref<const std::string &>().empty())
        return nullptr;
    return &value->get_ref<const std::string &>();
}

struct Checker {
    std::vector<std::string> problems;
    // Must hold the tags of all outbounds and endpoints before the first call of check; a tag
    // added later would already have been reported as dangling.
    std::unordered_set<std::string> known;

    void check(const Json &object, const char *key, const std::string &path)
    {
        if (const std::string *target = reference(object, key); target && !known.count(*target))
            problems.push_back("dangling:" + path + "->" + *target);
    }

    // `detour` and `download_detour` of every object item of the list `owner[listKey]`.
    void checkDetours(const Json *owner, const char *listKey, const std::string &path)
    {
        const Json *list = owner ? jsonFind(*owner, listKey) : nullptr;
        if (!list || !list->is_array())
            return;
        for (const Json &item : *list) {
            if (!item.is_object())
                continue;
            check(item, "detour", path + ".detour");
            check(item, "download_detour", path + ".download_detour");
        }
    }

    // `outbound` of every rule, nested `rules` lists included, walked without recursion.
    void checkRules(const Json *owner, const std::string &path)
    {
        const Json *list = owner ? jsonFind(*owner, "rules") : nullptr;
        if (!list || !list->is_array())
            return;
        const std::string rulePath = path + ".outbound";
        std::vector<std::pair<const Json *, std::size_t>> stack{{list, 0}};
        while (!stack.empty()) {
            // Both names refer into the stack's own storage, and the push below may move it. That
            // is why `next` is advanced before the push and neither name is used after it. A
            // nested list is finished before the rules that follow it, so problems come in
            // document order.
            auto &[rules, next] = stack.back();
            if (next >= rules->size()) {
                stack.pop_back();
                continue;
            }
            const Json &rule = (*rules)[next++];
            if (!rule.is_object())
                continue;
            check(rule, "outbound", rulePath);
            if (const Json *nested = jsonFind(rule, "rules"); nested && nested->is_array())
                stack.emplace_back(nested, 0);
        }
    }
};

std::vector<std::string> groupMembers(const Json &entry)
{
    std::vector<std::string> out;
    const Json *members = jsonFind(entry, "outbounds");
    if (!members || !members->is_array())
        return out;
    // A member that is not a text is kept in its text form, so it still counts as a member and is
    // looked up among the known tags.
    for (const Json &m : *members)
        out.push_back(m.is_string() ? m.get<std::string>() : textForm(m));
    return out;
}

bool isGroup(const Json &entry)
{
    const Json *type = jsonFind(entry, "type");
    return type && type->is_string() && (*type == "selector" || *type == "urltest");
}

} // namespace

std::vector<std::string> validateTunnelConfig(const Json &config)
{
    // Without this list there are no tags to compare with, so this code is returned alone.
    const Json *outbounds = jsonFind(config, "outbounds");
    if (!outbounds || !outbounds->is_array())
        return {"outbounds-missing"};

    Checker c;
    std::unordered_map<std::string, std::vector<std::string>> groups;
    std::vector<std::string> groupOrder; // first record first
    std::vector<const Json *> wellFormed;

    for (const Json &entry : *outbounds) {
        const Json *tag = jsonFind(entry, "tag");
        if (!entry.is_object() || !tag || !tag->is_string()) {
            c.problems.push_back("outbound-malformed");
            continue;
        }
        const std::string &tagText = tag->get_ref<const std::string &>();
        if (!c.known.insert(tagText).second)
            c.problems.push_back("duplicate-tag:" + tagText);
        if (isGroup(entry)) {
            // A later group with the same tag replaces the member list but keeps the first one's
            // place in groupOrder, so each tag is walked once.
            auto [it, fresh] = groups.insert_or_assign(tagText, groupMembers(entry));
            if (fresh)
                groupOrder.push_back(tagText);
        }
        wellFormed.push_back(&entry);
    }

    // Endpoint tags may be named wherever outbound tags may, so they join the known tags before
    // any lookup. A tag shared with an outbound gives no duplicate-tag here.
    if (const Json *endpoints = jsonFind(config, "endpoints"); endpoints && endpoints->is_array()) {
        for (const Json &endpoint : *endpoints) {
            if (const Json *tag = jsonFind(endpoint, "tag"); tag && tag->is_string())
                c.known.insert(tag->get<std::string>());
        }
    }

    // Needs a pass of its own because a group may name an outbound that stands after it in the
    // list.
    for (const Json *entry : wellFormed) {
        // The const operator[] requires the key to exist; the first pass let only entries with a
        // text tag into wellFormed.
        const std::string &tag = (*entry)["tag"].get_ref<const std::string &>();
        if (const auto g = groups.find(tag); g != groups.end()) {
            // The record may be of a later group with the same tag; this is what the walk sees.
            const std::vector<std::string> &members = g->second;
            if (members.empty())
                c.problems.push_back("empty-group:" + tag);
            // The set drops repeats, so a smaller size shows them. A group gets one code however
            // many there are: a, a, a has size 1 against 3 and is reported once.
            if (std::set<std::string>(members.begin(), members.end()).size() != members.size())
                c.problems.push_back("duplicate-member:" + tag);
            for (const std::string &m : members) {
                if (!c.known.count(m))
                    c.problems.push_back("missing-member:" + tag + "->" + m);
            }
            if (const std::string *def = reference(*entry, "default");
                def && std::find(members.begin(), members.end(), *def) == members.end())
                c.problems.push_back("default-not-a-member:" + tag + "->" + *def);
        }
        if (const std::string *detour = reference(*entry, "detour"); detour && !c.known.count(*detour))
            c.problems.push_back("missing-detour:" + tag + "->" + *detour);
    }

    // Cycles: a depth-first walk with an explicit stack, so long group chains cannot overflow.
    enum class Mark { Visiting, Done };
    // A group without a mark has not been reached, Visiting means it is on the current path, and
    // Done means all its members were followed. Only a member marked Visiting closes a cycle: with
    // A listing B and B listing A, the walk from A reaches B, finds A still Visiting and adds
    // "cycle:A". Two groups sharing a Done group are no cycle.
    std::unordered_map<std::string, Mark> marks;
    for (const std::string &root : groupOrder) {
        if (marks.count(root))
            continue;
        std::vector<std::pair<const std::string *, std::size_t>> stack;
        marks[root] = Mark::Visiting;
        stack.emplace_back(&root, 0);
        while (!stack.empty()) {
            auto &[tag, next] = stack.back();
            const std::vector<std::string> &members = groups.at(*tag);
            if (next >= members.size()) {
                marks[*tag] = Mark::Done;
                stack.pop_back();
                continue;
            }
            // Refers into `groups`, not into the stack, so it stays valid when the push below
            // moves the stack's storage.
            const std::string &m = members[next++];
            const auto g = groups.find(m);
            if (g == groups.end())
                continue;
            const auto mark = marks.find(m);
            if (mark == marks.end()) {
                marks[m] = Mark::Visiting;
                stack.emplace_back(&g->first, 0);
            } else if (mark->second == Mark::Visiting) {
                c.problems.push_back("cycle:" + m);
            }
        }
    }

    // A section that is absent or not an object is skipped without a code.
    const Json *route = jsonFind(config, "route");
    if (route && route->is_object()) {
        c.check(*route, "final", "route.final");
        c.checkRules(route, "route.rules");
        c.checkDetours(route, "rule_set", "route.rule_set");
    }
    const Json *dns = jsonFind(config, "dns");
    if (dns && dns->is_object()) {
        c.checkDetours(dns, "servers", "dns.servers");
        c.checkRules(dns, "dns.rules");
    }
    // These lists sit at the top level, so the configuration itself is the owner; an unknown
    // detour x in an inbound gives "dangling:inbounds.detour->x".
    c.checkDetours(&config, "endpoints", "endpoints");
    c.checkDetours(&config, "inbounds", "inbounds");
    c.checkDetours(&config, "services", "services");
    if (const Json *ntp = jsonFind(config, "ntp"); ntp && ntp->is_object())
        c.check(*ntp, "detour", "ntp.detour");
    return c.problems;
}

} // namespace tv
