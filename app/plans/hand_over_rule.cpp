#include "plans/hand_over_rule.h"

#include <array>

namespace tv {
namespace {

enum class RuleAnswer { PaidStatus, Refusal, Gone, Any };
enum class RuleOrder { Pending, Paid, NotPaid, Any };
enum class RulePromo { Sent, NotSent, Any };

struct Rule {
    RuleAnswer answer;
    RuleOrder order;
    RulePromo promo;
    HandOverVerdict verdict;
};

// First match wins; no match keeps the transaction held. The words of a refusal are not read:
// they say nothing reliable about what was refused.
constexpr std::array kRules{
    // The backend verified it.
    Rule{RuleAnswer::PaidStatus, RuleOrder::Any, RulePromo::Any, HandOverVerdict::Credit},
    // An earlier hand-over reached the server and its answer was lost.
    Rule{RuleAnswer::Any, RuleOrder::Paid, RulePromo::Any, HandOverVerdict::Credit},
    // A refused request that carried a promo code: the code may be what was refused.
    Rule{RuleAnswer::Refusal, RuleOrder::NotPaid, RulePromo::Sent, HandOverVerdict::ResendWithoutPromo},
    Rule{RuleAnswer::Gone, RuleOrder::NotPaid, RulePromo::Sent, HandOverVerdict::ResendWithoutPromo},
    // Without a promo, for an order the buyer's session lists as pending, only the transaction is
    // left to refuse: invalid, or already used for another order.
    Rule{RuleAnswer::Refusal, RuleOrder::Pending, RulePromo::NotSent, HandOverVerdict::Release},
};

RuleAnswer answerOf(const HandOverAnswer &a)
{
    if (a.code == 0)
        return a.statusPaid ? RuleAnswer::PaidStatus : RuleAnswer::Any;
    if (a.code == 400 || a.code == 422)
        return RuleAnswer::Refusal;
    if (a.code == 404 || a.code == 410)
        return RuleAnswer::Gone;
    // 401, 403, 409 (another hand-over of the order on its way), 429, 5xx, local failures.
    return RuleAnswer::Any;
}

bool matches(RuleAnswer rule, RuleAnswer answer) { return rule == RuleAnswer::Any || rule == answer; }

bool matches(RuleOrder rule, ServerOrder order)
{
    switch (rule) {
    case RuleOrder::Pending:
        return order == ServerOrder::Pending;
    case RuleOrder::Paid:
        return order == ServerOrder::Paid;
    case RuleOrder::NotPaid:
        return order != ServerOrder::Paid;
    case RuleOrder::Any:
        return true;
    }
    return false;
}

bool matches(RulePromo rule, bool sent) { return rule == RulePromo::Any || (rule == RulePromo::Sent) == sent; }

} // namespace

HandOverVerdict handOverVerdict(const HandOverAnswer &answer)
{
    const RuleAnswer kind = answerOf(answer);
    for (const Rule &rule : kRules)
        if (matches(rule.answer, kind) && matches(rule.order, answer.order) && matches(rule.promo, answer.promoSent))
            return rule.verdict;
    return HandOverVerdict::KeepHeld;
}

} // namespace tv
