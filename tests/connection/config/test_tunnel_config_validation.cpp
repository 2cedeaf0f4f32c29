// Structural checks of a configuration, and the urltest reordering with its proof.
#include <functional>

#include <gtest/gtest.h>

#include "connection/config/tunnel_config_validation.h"
#include "connection/nodes/urltest_reorder.h"
#include "core/json.h"

namespace tv {
namespace {

using Codes = std::vector<std::string>;

// The whole list is compared, so an absent, additional or misplaced code fails the case. The order
// is the validator's own and not that of the text: in the long dangling case "endpoints" stands
// before "route", yet its code comes after those of route and dns.
TEST(TunnelConfigValidation, ReportsEachProblemInOrder)
{
    struct Case {
        const char *config;
        Codes codes;
    };
    // Some problems count once and others per occurrence: members x, w, x give one
    // duplicate-member:g but two missing-member:g->x, while w is found because an endpoint's tag
    // is a valid target. Without an outbounds array that is the only code, even though route.final
    // names an unknown tag. An empty "detour", "default" or "outbound" gives no code. In the last
    // case route, dns and inbounds have the wrong JSON type and are passed over silently.
    const Case cases[] = {
        {R"({"outbounds":{"tag":"a"}})", {"outbounds-missing"}},
        {R"({"route":{"final":"x"}})", {"outbounds-missing"}},
        {R"({"outbounds":[{"type":"direct"},"text",{"tag":1},{"tag":"d","type":"direct"}]})",
         {"outbound-malformed", "outbound-malformed", "outbound-malformed"}},
        {R"({"outbounds":[{"tag":"d","type":"direct"},{"tag":"d","type":"block"}]})", {"duplicate-tag:d"}},
        {R"({"outbounds":[{"tag":"g","type":"urltest","outbounds":[]},{"tag":"s","type":"selector"}]})",
         {"empty-group:g", "empty-group:s"}},
        {R"({"outbounds":[{"tag":"g","type":"selector","outbounds":["d","d","d"]},{"tag":"d","type":"direct"}]})",
         {"duplicate-member:g"}},
        {R"({"outbounds":[{"tag":"g","type":"selector","outbounds":["x","w","x"]},{"tag":"d","type":"direct"}],
             "endpoints":[{"tag":"w","type":"wireguard"}]})",
         {"duplicate-member:g", "missing-member:g->x", "missing-member:g->x"}},
        {R"({"outbounds":[{"tag":"Proxy","type":"selector","outbounds":["a","b"],"default":"JP"},
                          {"tag":"a","type":"direct"},{"tag":"b","type":"direct","detour":"gone"},
                          {"tag":"c","type":"direct","detour":""},
                          {"tag":"e","type":"selector","outbounds":["a"],"default":""}]})",
         {"default-not-a-member:Proxy->JP", "missing-detour:b->gone"}},
        {R"({"outbounds":[{"tag":"A","type":"selector","outbounds":["B"]},{"tag":"B","type":"urltest","outbounds":["A"]},
                          {"tag":"S","type":"selector","outbounds":["S"]}]})",
         {"cycle:A", "cycle:S"}},
        {R"({"outbounds":[{"tag":"d","type":"direct"}],"endpoints":[{"tag":"w","detour":"x1","download_detour":"d"}],
             "route":{"final":"x2","rules":[{"outbound":"d"},{"type":"logical","rules":[{"outbound":"x3"},{"outbound":""}]}],
                      "rule_set":[{"tag":"r","detour":"x4","download_detour":"x5"},"skip"]},
             "dns":{"servers":[{"detour":"x6"},{"download_detour":"w"}],"rules":[{"rules":[{"rules":[{"outbound":"x7"}]}]}]},
             "inbounds":[{"detour":"x8"}],"services":[{"download_detour":"x9"}],"ntp":{"detour":"x10"}})",
         {"dangling:route.final->x2", "dangling:route.rules.outbound->x3", "dangling:route.rule_set.detour->x4",
          "dangling:route.rule_set.download_detour->x5", "dangling:dns.servers.detour->x6", "dangling:dns.rules.outbound->x7",
          "dangling:endpoints.detour->x1", "dangling:inbounds.detour->x8", "dangling:services.download_detour->x9",
          "dangling:ntp.detour->x10"}},
        {R"({"outbounds":[{"tag":"d","type":"direct"}],"route":"x","dns":[],"ntp":{"detour":"d"},"inbounds":{}})", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(validateTunnelConfig(parseJson(c.config)), c.codes) << c.config;
}

// Both inputs are 10,000 levels deep, one in nested rules and one in groups that refer to each
// other, so a walk using one stack frame per level would risk running out of stack.
TEST(TunnelConfigValidation, DeepRulesAndLongGroupChainsAreWalkedWithoutRecursion)
{
    // 10,000 nested rules, built by hand (the decoder refuses such depth in text).
    Json rule = {{"outbound", "nowhere"}};
    // Each turn wraps the nest so far as the single entry of a new logical rule; the first gives
    // {"type":"logical","rules":[{"outbound":"nowhere"}]}. Moving the rule avoids copying the
    // whole nest on every turn.
    for (int i = 0; i < 10000; ++i)
        rule = Json{{"type", "logical"}, {"rules", Json::array({std::move(rule)})}};
    Json config = {{"outbounds", Json::array({{{"tag", "d"}, {"type", "direct"}}})},
                   {"route", {{"rules", Json::array({std::move(rule)})}}}};
    // The single code comes from the innermost rule, which shows that the walk gets to the bottom
    // and that the logical rules around it add no codes.
    EXPECT_EQ(validateTunnelConfig(config), Codes{"dangling:route.rules.outbound->nowhere"});
    // The entries are replaced by a group with two nodes, so that promoting b over a is a real
    // change of order. With the deep rules still in route, the expected outcome is Refused.
    config["outbounds"] = Json::array({{{"tag", "u"}, {"type", "urltest"}, {"outbounds", {"a", "b"}}},
                                       {{"tag", "a"}, {"type", "http"}, {"server", "a"}, {"server_port", 80}},
                                       {{"tag", "b"}, {"type", "http"}, {"server", "b"}, {"server_port", 80}}});
    EXPECT_EQ(reorderUrltestGroups(config, NodeDecision{true, 0, {"b"}, {}, {}}).outcome, UrltestReorder::Outcome::Refused);

    Json outbounds = Json::array();
    // The modulo closes the ring: g9999 refers to (9999 + 1) % 10000 = 0, that is g0. The ring is
    // reported once, under its first entry, and not once for each group on it.
    for (int i = 0; i < 10000; ++i)
        outbounds.push_back(
            {{"tag", "g" + std::to_string(i)}, {"type", "selector"}, {"outbounds", {"g" + std::to_string((i + 1) % 10000)}}});
    EXPECT_EQ(validateTunnelConfig(Json{{"outbounds", outbounds}}), Codes{"cycle:g0"});
}

// ---- reordering ----

Json urltestConfig()
{
    // The proof test below edits entries by position, so their order matters: 0 is Proxy, 1 is
    // auto, 3 is a and 4 is b. Node d is a member of JP alone, so promoting it can affect auto
    // only through JP's rank. The ratio of 0.0 is the value that the sign case turns into -0.0.
    return parseJson(R"({"log":{"level":"warn","ratio":0.0},"outbounds":[
        {"tag":"Proxy","type":"selector","outbounds":["auto","JP","a","b","c"],"default":"auto"},
        {"tag":"auto","type":"urltest","outbounds":["a","JP","b","c"],"interval":"3m"},
        {"tag":"JP","type":"urltest","outbounds":["c","d"]},
        {"tag":"a","type":"vless","server":"a.example","server_port":443},
        {"tag":"b","type":"vless","server":"b.example","server_port":443},
        {"tag":"c","type":"vless","server":"c.example","server_port":443},
        {"tag":"d","type":"vless","server":"d.example","server_port":443},
        {"tag":"direct-out","type":"direct"}],"route":{"final":"Proxy","rules":[]}})");
}

// Expects each entry to have a tag and the matching one to have a member list, because the const
// operator[] must not be given an absent key. An unknown tag gives an empty list.
std::vector<std::string> membersOf(const Json &config, const std::string &tag)
{
    for (const Json &o : config["outbounds"]) {
        if (o["tag"] == tag)
            return o["outbounds"].get<std::vector<std::string>>();
    }
    return {};
}

// The leading flag is fixed to true here; the test that needs it false, for which the reorder
// answers Refused, builds NodeDecision itself.
NodeDecision decision(int stage, std::vector<std::string> promoted, std::set<std::string> failed = {},
                      std::set<std::string> locked = {})
{
    return NodeDecision{true, stage, std::move(promoted), std::move(failed), std::move(locked)};
}

TEST(UrltestReorder, OrdersPromotedFirstAndFailedLast)
{
    using S = std::vector<std::string>;
    struct Case {
        const char *name;
        NodeDecision decision;
        S autoOrder;
        S jpOrder;
    };
    // In the first case auto starts as a, JP, b, c with d and b promoted: JP holds d and takes
    // first place, b follows, and a and c keep their input order. Locking JP takes away only its
    // rank inside auto; its own members still become d, c. With zz and c promoted, zz matches
    // nothing, and JP, which holds c, stays ahead of c.
    const Case cases[] = {
        // d is promoted: JP holds it, so JP moves ahead of the plain nodes in auto.
        {"stage 0 group rank", decision(0, {"d", "b"}), {"JP", "b", "a", "c"}, {"d", "c"}},
        {"stage 1 group rank", decision(1, {"d"}), {"JP", "a", "b", "c"}, {"d", "c"}},
        {"stage 2 no group rank", decision(2, {"d"}, {"a"}), {"JP", "b", "c", "a"}, {"d", "c"}},
        {"stage 2 failed last", decision(2, {}, {"a"}), {"JP", "b", "c", "a"}, {"c", "d"}},
        {"locked group unranked", decision(0, {"d"}, {}, {"JP"}), {"a", "JP", "b", "c"}, {"d", "c"}},
        {"unknown promoted ignored", decision(0, {"zz", "c"}), {"JP", "c", "a", "b"}, {"c", "d"}},
    };
    const Json input = urltestConfig();
    for (const Case &c : cases) {
        const auto result = reorderUrltestGroups(input, c.decision);
        // Stops at the first wrong outcome, as the resulting configuration is compared only when
        // it was reordered.
        ASSERT_EQ(result.outcome, UrltestReorder::Outcome::Reordered) << c.name;
        EXPECT_EQ(membersOf(result.config, "auto"), c.autoOrder) << c.name;
        EXPECT_EQ(membersOf(result.config, "JP"), c.jpOrder) << c.name;
        // Selectors are never reordered.
        EXPECT_EQ(membersOf(result.config, "Proxy"), membersOf(input, "Proxy")) << c.name;
        EXPECT_EQ(writeJson(result.config["route"]), writeJson(input["route"])) << c.name;
    }
}

TEST(UrltestReorder, UnchangedDeclinedAndOldProblems)
{
    const Json input = urltestConfig();
    // Node a already leads auto and JP does not hold it, so promoting it leaves both lists as they
    // were.
    EXPECT_EQ(reorderUrltestGroups(input, decision(0, {"a"})).outcome, UrltestReorder::Outcome::Unchanged);
    // Promoting d would move JP to the front, as in the cases above; it is the false flag that
    // makes this Refused.
    EXPECT_EQ(reorderUrltestGroups(input, NodeDecision{false, 0, {"d"}, {}, {}}).outcome, UrltestReorder::Outcome::Refused);
    Json duplicate = input;
    // A second entry tagged a is refused outright, unlike the dangling route.final below, although
    // both problems are in the input before the reorder.
    duplicate["outbounds"].push_back({{"tag", "a"}, {"type", "direct"}});
    EXPECT_EQ(reorderUrltestGroups(duplicate, decision(0, {"d"})).outcome, UrltestReorder::Outcome::Refused);

    // A problem the input already has does not block the new order.
    Json dangling = input;
    dangling["route"]["final"] = "gone";
    const auto result = reorderUrltestGroups(dangling, decision(0, {"d"}));
    ASSERT_EQ(result.outcome, UrltestReorder::Outcome::Reordered);
    EXPECT_EQ(result.config["route"]["final"], "gone");
}

TEST(UrltestReorder, ProofRefusesANewProblem)
{
    // Moving B ahead of A changes which group the walk finds on the cycle: "cycle:B" is new.
    const Json input = parseJson(R"({"outbounds":[
        {"tag":"U","type":"urltest","outbounds":["A","B"]},
        {"tag":"A","type":"selector","outbounds":["B"]},
        {"tag":"B","type":"selector","outbounds":["A","n1"]},
        {"tag":"n1","type":"trojan","server":"n.example","server_port":443}]})");
    // The walk enters the ring through U's first member: U, A, B and back to A. This is asserted
    // first because the refusal below shows a new problem only if cycle:A is the input's sole
    // code.
    ASSERT_EQ(validateTunnelConfig(input), Codes{"cycle:A"});
    // Both groups lead to n1, but A is locked and gets no rank, so B moves up and U would become
    // B, A. The walk then goes U, B, A and back to B.
    EXPECT_EQ(reorderUrltestGroups(input, decision(0, {"n1"}, {}, {"A"})).outcome, UrltestReorder::Outcome::Refused);
}

TEST(UrltestReorder, ProofAcceptsOnlyUrltestMemberOrder)
{
    const Json input = urltestConfig();
    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        bool accepted;
    };
    // Several cases keep what a weaker comparison would look at: swapping c for d leaves four
    // members, 443.0 equals 443 and -0.0 equals 0.0 as numbers, and the rewritten route has the
    // same keys and values. They must still be rejected, since the one accepted difference is a
    // permutation of a urltest group's members.
    const Case cases[] = {
        {"urltest order",
         [](Json &c) {
             c["outbounds"][1]["outbounds"] = {"c", "b", "JP", "a"};
         },
         true},
        {"selector order",
         [](Json &c) {
             c["outbounds"][0]["outbounds"] = {"a", "auto", "JP", "b", "c"};
         },
         false},
        {"urltest member swapped",
         [](Json &c) {
             c["outbounds"][1]["outbounds"] = {"a", "JP", "b", "d"};
         },
         false},
        {"urltest member added", [](Json &c) { c["outbounds"][1]["outbounds"].push_back("d"); }, false},
        {"other key of a group", [](Json &c) { c["outbounds"][1]["interval"] = "5m"; }, false},
        {"integer became real", [](Json &c) { c["outbounds"][3]["server_port"] = 443.0; }, false},
        {"real's sign", [](Json &c) { c["log"]["ratio"] = -0.0; }, false},
        {"keys of a nested value reordered", [](Json &c) { c["route"] = parseJson(R"({"rules":[],"final":"Proxy"})"); }, false},

        {"key added to an entry", [](Json &c) { c["outbounds"][3]["detour"] = "direct-out"; }, false},
        {"entries swapped", [](Json &c) { std::swap(c["outbounds"][3], c["outbounds"][4]); }, false},
        {"entry dropped", [](Json &c) { c["outbounds"].erase(c["outbounds"].end() - 1); }, false},
        {"top-level value", [](Json &c) { c["route"]["final"] = "auto"; }, false},
        {"top-level key added", [](Json &c) { c["ntp"] = Json::object(); }, false},
        {"top-level key replaced",
         [](Json &c) {
             // Dropping log and adding lag leaves the number of top-level keys as it was, so a
             // count alone would not notice the change.
             c.erase("log");
             c["lag"] = {{"level", "warn"}};
         },
         false},
    };
    for (const Case &c : cases) {
        // Each change works on a fresh copy, so one case's edits do not carry into the next.
        Json copy = input;
        c.change(copy);
        EXPECT_EQ(onlyUrltestOrderChanged(input, copy), c.accepted) << c.name;
    }
}

} // namespace
} // namespace tv
