/*
 * Puts the promoted nodes of a decision first in each urltest group and the failed ones last,
 * working on a copy of the configuration. The parsed view tells nodes from groups, GroupRanks
 * lends a nested group the rank of its best member, and a sort over three classes gives the new
 * orders. The copy is then compared with the input entry by entry and handed out only if nothing
 * but those orders differs. The result starts as Refused, so an early return needs to set the
 * outcome only when nothing moved.
 */
#include "connection/nodes/urltest_reorder.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <map>
#include <numeric>
#include <tuple>
#include <set>
#include <unordered_map>

#include "connection/config/tunnel_config_codec.h"
#include "connection/config/tunnel_config_validation.h"
#include "connection/config/tunnel_config_view.h"

namespace tv {

namespace {

// Stands above the promoted-list indexes used as ranks, so std::min lets a ranked member win and
// this value survives only when nothing below a group is ranked.
constexpr int kNoRank = 1 << 30;

// Ranks of groups: the smallest rank among the members, followed down; locked groups and
// groups already on the path have none. Computed without recursion and remembered per call.
class GroupRanks {
public:
    GroupRanks(const ParsedTunnelConfig &view, const std::unordered_map<std::string, int> &nodeRanks,
               const std::set<std::string> &locked)
        : m_view(view), m_nodeRanks(nodeRanks), m_locked(locked)
    {
    }

    std::optional<int> rankOf(const std::string &tag)
    {
        if (m_view.node(tag)) {
            // A node that was not promoted still gets a value, kNoRank; nullopt is kept for tags
            // that are locked or unknown.
            const auto it = m_nodeRanks.find(tag);
            return it == m_nodeRanks.end() ? kNoRank : it->second;
        }
        const TunnelGroup *group = m_view.group(tag);
        if (!group || m_locked.count(tag))
            return std::nullopt;
        if (const auto it = m_memo.find(tag); it != m_memo.end())
            return it->second;

        // One group being walked: next is the member to look at when the frame is on top again,
        // best the smallest rank found so far.
        struct Frame {
            const TunnelGroup *group;
            std::size_t next = 0;
            int best = kNoRank;
        };
        std::vector<Frame> stack{{group}};
        std::set<std::string> onPath{tag};
        while (!stack.empty()) {
            Frame &top = stack.back();
            // A finished group hands its best rank to the group that holds it. With A = [n1, B],
            // n1 ranked 3 and B holding a node ranked 1, B ends with 1 and A becomes min(3, 1) =
            // 1.
            if (top.next >= top.group->members.size()) {
                const int best = top.best;
                // The tag is read through top, so both uses must come before pop_back destroys the
                // frame.
                onPath.erase(top.group->tag);
                m_memo[top.group->tag] = best;
                stack.pop_back();
                if (!stack.empty())
                    stack.back().best = std::min(stack.back().best, best);
                continue;
            }
            // The index moves on before any descent, so the walk resumes behind the nested group
            // once that one is done. The string belongs to the view, not to the stack, and stays
            // valid when the stack grows.
            const std::string &m = top.group->members[top.next++];
            if (m_view.node(m)) {
                const auto it = m_nodeRanks.find(m);
                top.best = std::min(top.best, it == m_nodeRanks.end() ? kNoRank : it->second);
                continue;
            }
            const TunnelGroup *sub = m_view.group(m);
            // Skipping a group that is already on the path keeps the walk finite when groups
            // contain each other.
            if (!sub || m_locked.count(m) || onPath.count(m))
                continue;
            if (const auto it = m_memo.find(m); it != m_memo.end()) {
                top.best = std::min(top.best, it->second);
                continue;
            }
            onPath.insert(m);
            stack.push_back(Frame{sub}); // `top` is not used past this point
        }
        return m_memo.at(tag);
    }

private:
    // Held by reference: the view, the ranks and the locked set must outlive this object and stay
    // unchanged, or remembered ranks would no longer match them.
    const ParsedTunnelConfig &m_view;
    const std::unordered_map<std::string, int> &m_nodeRanks;
    const std::set<std::string> &m_locked;
    std::unordered_map<std::string, int> m_memo;
};

// Equal as the writer would print them: the same kinds (an integer is not a real, though the
// library's own comparison says 443 == 443.0), keys in the same order, the same values. The depth
// is bounded by the caller.
bool sameJson(const Json &a, const Json &b)
{
    // The library keeps signed and unsigned integers as separate types. Both print alike, so a 443
    // stored either way counts as the same kind.
    const auto integral = [](const Json &v) { return v.is_number_integer(); };
    if (a.type() != b.type() && !(integral(a) && integral(b)))
        return false;
    switch (a.type()) {
    case Json::value_t::object: {
        if (a.size() != b.size())
            return false;
        // Walking both objects in step makes key order matter; the size check above keeps y from
        // running past its end.
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
            if (x.key() != y.key() || !sameJson(*x, *y))
                return false;
        }
        return true;
    }
    case Json::value_t::array: {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameJson(a[i], b[i]))
                return false;
        }
        return true;
    }
    case Json::value_t::number_float: {
        const double x = a.get<double>();
        const double y = b.get<double>();
        // 0.0 and -0.0 compare equal but print differently, hence the sign test. A NaN is unequal
        // even to itself, so it counts as a difference.
        return x == y && std::signbit(x) == std::signbit(y);
    }
    default:
        return a == b;
    }
}

// The members of a urltest group as a permutation of the input's. Members are tags; anything
// else is compared as its text, as rarely as it comes.
bool sameMembersPermuted(const Json &a, const Json &b)
{
    if (!a.is_array() || !b.is_array() || a.size() != b.size())
        return false;
    const auto allTags = [](const Json &list) {
        return std::all_of(list.begin(), list.end(), [](const Json &m) { return m.is_string(); });
    };
    if (allTags(a) && allTags(b)) {
        // Views into the strings held by a and b spare a copy of every tag. Sorting keeps
        // duplicates, so [a, a, b] and [a, b, b] are still told apart.
        std::vector<std::string_view> left, right;
        left.reserve(a.size());
        right.reserve(b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            left.push_back(a[i].get_ref<const std::string &>());
            right.push_back(b[i].get_ref<const std::string &>());
        }
        std::sort(left.begin(), left.end());
        std::sort(right.begin(), right.end());
        return left == right;
    }
    std::vector<std::string> left, right;
    for (const Json &m : a)
        left.push_back(writeJson(m));
    for (const Json &m : b)
        right.push_back(writeJson(m));
    std::sort(left.begin(), left.end());
    std::sort(right.begin(), right.end());
    return left == right;
}

// The same keys, in any order, each with the same value; `urltest`: the members as a permutation.
bool sameEntries(const Json &in, const Json &out, bool urltest)
{
    // Equal sizes plus every input key found in the output leave no room for an extra key there,
    // so one pass over the input is enough.
    if (!in.is_object() || !out.is_object() || in.size() != out.size())
        return false;
    for (auto it = in.begin(); it != in.end(); ++it) {
        const auto other = out.find(it.key());
        if (other == out.end())
            return false;
        const bool same = urltest && it.key() == "outbounds" ? sameMembersPermuted(*it, *other) : sameJson(*it, *other);
        if (!same)
            return false;
    }
    return true;
}

bool sameOutbound(const Json &in, const Json &out)
{
    if (!in.is_object() || !out.is_object())
        return false;
    const auto inTag = in.find("tag");
    const auto outTag = out.find("tag");
    // Tags must match at the same position, so outbounds that swapped places are refused. An entry
    // without a tag is refused as well.
    if (inTag == in.end() || outTag == out.end() || !sameJson(*inTag, *outTag))
        return false;
    // The input's type decides whether a permutation is allowed. The copy's type is compared like
    // any other entry, so an outbound that became a urltest group does not pass.
    const auto type = in.find("type");
    return sameEntries(in, out, type != in.end() && *type == "urltest");
}

} // namespace

bool onlyUrltestOrderChanged(const Json &input, const Json &copy)
{
    if (!input.is_object() || !copy.is_object())
        return false;
    // sameJson recurses once per level, so the depth limit has to be checked before the first
    // comparison.
    if (jsonDeeperThan(input, kMaxTunnelConfigDepth) || jsonDeeperThan(copy, kMaxTunnelConfigDepth))
        return false;
    const auto beforeIt = input.find("outbounds");
    const auto afterIt = copy.find("outbounds");
    if (beforeIt == input.end() || afterIt == copy.end())
        return false;
    if (input.size() != copy.size())
        return false;
    for (auto it = input.begin(); it != input.end(); ++it) {
        const auto other = copy.find(it.key());
        if (other == copy.end() || (it.key() != "outbounds" && !sameJson(*it, *other)))
            return false;
    }
    const Json &before = *beforeIt;
    const Json &after = *afterIt;
    if (!before.is_array() || !after.is_array() || before.size() != after.size())
        return false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!sameOutbound(before[i], after[i]))
            return false;
    }
    // Problems are compared by their text: one that the input already reports is tolerated in the
    // copy, while a text that appears only there fails the proof.
    const auto known = validateTunnelConfig(input);
    const std::set<std::string> old(known.begin(), known.end());
    for (const std::string &problem : validateTunnelConfig(copy)) {
        if (!old.count(problem))
            return false;
    }
    return true;
}

UrltestReorder reorderUrltestGroups(const Json &config, const NodeDecision &decision)
{
    UrltestReorder result;
    if (!decision.ok)
        return result;
    const auto view = parseTunnelConfig(config);
    if (!view)
        return result;

    std::unordered_map<std::string, int> ranks;
    // A tag promoted twice keeps its first, better rank, because try_emplace does not overwrite.
    // Tags that are no nodes leave gaps: in [a, x, b] with x unknown, a gets 0 and b gets 2, which
    // sorts the same.
    for (std::size_t i = 0; i < decision.promoted.size(); ++i) {
        if (view->node(decision.promoted[i]))
            ranks.try_emplace(decision.promoted[i], int(i));
    }
    // When this is false, nested groups stay in the middle class and only nodes move.
    const bool rankGroups = decision.stage <= 1 && !ranks.empty();
    GroupRanks groupRanks(*view, ranks, decision.locked);

    std::map<std::string, std::vector<std::string>> newOrders;
    for (const TunnelGroup &group : view->groups) {
        if (group.type != "urltest")
            continue;
        // Class 0 is promoted, 1 keeps its relative place, 2 goes last; position orders class 0
        // and index settles ties. For members [a, b, c, d], promoted [d, b] and a failed, the keys
        // are a (2,0,0), b (0,1,1), c (1,0,2), d (0,0,3), which gives [d, b, c, a].
        struct Key {
            int cls;
            int position;
            std::size_t index;
        };
        std::vector<Key> keys;
        keys.reserve(group.members.size());
        for (std::size_t j = 0; j < group.members.size(); ++j) {
            const std::string &m = group.members[j];
            Key key{1, 0, j};
            if (view->node(m)) {
                // The rank is tested first, so a node that is both promoted and listed as failed
                // goes to the front.
                if (const auto r = ranks.find(m); r != ranks.end())
                    key = {0, r->second, j};
                else if (decision.failedLast.count(m))
                    key = {2, 0, j};
            } else if (rankGroups && view->group(m)) {
                // A locked group (nullopt) and a group without a ranked member (kNoRank) both stay
                // in class 1.
                if (const auto r = groupRanks.rankOf(m); r && *r != kNoRank)
                    key = {0, *r, j};
            }
            keys.push_back(key);
        }
        std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
            return std::tie(a.cls, a.position, a.index) < std::tie(b.cls, b.position, b.index);
        });
        bool moved = false;
        std::vector<std::string> order;
        order.reserve(keys.size());
        for (std::size_t j = 0; j < keys.size(); ++j) {
            moved = moved || keys[j].index != j;
            order.push_back(group.members[keys[j].index]);
        }
        if (moved)
            newOrders.emplace(group.tag, std::move(order));
    }
    // No copy is made here; config stays empty and the caller goes on with its own document.
    if (newOrders.empty()) {
        result.outcome = UrltestReorder::Outcome::Unchanged;
        return result;
    }

    // A document deeper than a decoded one can be is refused before the recursive copy sees it.
    if (jsonDeeperThan(config, kMaxTunnelConfigDepth))
        return result;
    Json copy = config;
    for (Json &entry : copy["outbounds"]) {
        // A tag without a new order leaves its entry exactly as copied.
        const auto order = newOrders.find(entry["tag"].get<std::string>());
        if (order != newOrders.end())
            entry["outbounds"] = order->second;
    }
    // On a failed proof the outcome is still Refused, and the copy is dropped because it is moved
    // into the result only afterwards.
    if (!onlyUrltestOrderChanged(config, copy))
        return result;
    result.outcome = UrltestReorder::Outcome::Reordered;
    result.config = std::move(copy);
    return result;
}

} // namespace tv
