#include "plans/hand_over_rule.h"

#include <array>

namespace tv {
namespace {

enum class Answer { PaidStatus, Refusal, Gone, Any };
enum class Order { Pending, Paid, NotPaid, Any };
enum class Promo { Sent, NotSent, Any };

struct Rule {
    Answer answer;
    Order order;
    Promo promo;
    HandOverVerdict verdict;
};

// First match wins; no match keeps the transaction held. The words of a refusal are not read:
// they say nothing reliable about what was refused.
constexpr std::array kRules{
    // The backend verified it.
    Rule{Answer::PaidStatus, Order::Any, Promo::Any, HandOverVerdict::Credit},
    // An earlier hand-over reached the server and its answer was lost.
    Rule{Answer::Any, Order::Paid, Promo::Any, HandOverVerdict::Credit},
    // A refused request that carried a promo code: the code may be what was refused.
    Rule{Answer::Refusal, Order::NotPaid, Promo::Sent, HandOverVerdict::ResendWithoutPromo},
    Rule{Answer::Gone, Order::NotPaid, Promo::Sent, HandOverVerdict::ResendWithoutPromo},
    // Without a promo, for an order the buyer's session lists as pending, only the transaction is
    // left to refuse: invalid, or already used for another order.
    Rule{Answer::Refusal, Order::Pending, Promo::NotSent, HandOverVerdict::Release},
};

Answer answerOf(const HandOverAnswer &a)
{
    if (a.code == 0)
        return a.statusPaid ? Answer::PaidStatus : Answer::Any;
    if (a.code == 400 || a.code == 422)
        return Answer::Refusal;
    if (a.code == 404 || a.code == 410)
        return Answer::Gone;
    // 401, 403, 409 (another hand-over of the order on its way), 429, 5xx, local failures.
    return Answer::Any;
}

bool matches(Answer rule, Answer answer) { return rule == Answer::Any || rule == answer; }

bool matches(Order rule, ServerOrder order)
{
    switch (rule) {
    case Order::Pending:
        return order == ServerOrder::Pending;
    case Order::Paid:
        return order == ServerOrder::Paid;
    case Order::NotPaid:
        return order != ServerOrder::Paid;
    case Order::Any:
        return true;
    }
    return false;
}

bool matches(Promo rule, bool sent) { return rule == Promo::Any || (rule == Promo::Sent) == sent; }

} // namespace

HandOverVerdict handOverVerdict(const HandOverAnswer &answer)
{
    const Answer kind = answerOf(answer);
    for (const Rule &rule : kRules)
        if (matches(rule.answer, kind) && matches(rule.order, answer.order) && matches(rule.promo, answer.promoSent))
            return rule.verdict;
    return HandOverVerdict::KeepHeld;
}

} // namespace tv
