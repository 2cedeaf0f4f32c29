#include "plans/hand_over_rule.h"

#include <array>

#include <QRegularExpression>

namespace tv {
namespace {

enum class RuleAnswer { PaidStatus, Refusal, Gone, Any };
enum class RuleOrder { Pending, Paid, Closed, NotPaid, Any };
enum class RulePromo { Sent, NotSent, Any };
enum class RuleWords { TransactionRefused, Any };

struct Rule {
    RuleAnswer answer;
    RuleOrder order;
    RulePromo promo;
    RuleWords words;
    HandOverVerdict verdict;
};

// First match wins; no match keeps the transaction held. What the order is on the server counts
// before any words; a refusal's words count only where they name the transaction itself.
constexpr std::array kRules{
    // The backend verified it.
    Rule{RuleAnswer::PaidStatus, RuleOrder::Any, RulePromo::Any, RuleWords::Any, HandOverVerdict::Credit},
    // An earlier hand-over reached the server and its answer was lost.
    Rule{RuleAnswer::Any, RuleOrder::Paid, RulePromo::Any, RuleWords::Any, HandOverVerdict::Credit},
    // Refused for an order the server cancelled or failed: nothing can pay it any more.
    Rule{RuleAnswer::Refusal, RuleOrder::Closed, RulePromo::Any, RuleWords::Any, HandOverVerdict::Release},
    Rule{RuleAnswer::Gone, RuleOrder::Closed, RulePromo::Any, RuleWords::Any, HandOverVerdict::Release},
    // A refused request that carried a promo code: the code may be what was refused.
    Rule{RuleAnswer::Refusal, RuleOrder::NotPaid, RulePromo::Sent, RuleWords::Any, HandOverVerdict::ResendWithoutPromo},
    Rule{RuleAnswer::Gone, RuleOrder::NotPaid, RulePromo::Sent, RuleWords::Any, HandOverVerdict::ResendWithoutPromo},
    // Without a promo, for an order still pending: let go only when the server says the receipt
    // itself is invalid or used. A refusal in other words may be a passing one.
    Rule{RuleAnswer::Refusal, RuleOrder::Pending, RulePromo::NotSent, RuleWords::TransactionRefused, HandOverVerdict::Release},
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
    case RuleOrder::Closed:
        return order == ServerOrder::Closed;
    case RuleOrder::NotPaid:
        return order != ServerOrder::Paid;
    case RuleOrder::Any:
        return true;
    }
    return false;
}

bool matches(RulePromo rule, bool sent) { return rule == RulePromo::Any || (rule == RulePromo::Sent) == sent; }

bool matches(RuleWords rule, const QString &message) { return rule == RuleWords::Any || namesTransactionRefused(message); }

} // namespace

bool namesTransactionRefused(const QString &message)
{
    static const QRegularExpression subject(QStringLiteral("\\b(receipt|transaction)s?\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression refused(
        QStringLiteral("\\b(invalid|not valid|rejected|refused|revoked|refunded|forged|fraudulent|duplicated?|"
                       "(already )?(been )?used|already (redeemed|processed|consumed|claimed))\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // Words of a failure that may pass: such an answer is no verdict, whatever else it says.
    static const QRegularExpression passing(
        QStringLiteral("\\b(try again|retry|later|yet|busy|temporar\\w*|unavailable|time ?out|timed out|"
                       "in progress|at the moment|at this time|not ready|pending|overloaded|maintenance)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return message.contains(subject) && message.contains(refused) && !message.contains(passing);
}

HandOverVerdict handOverVerdict(const HandOverAnswer &answer)
{
    const RuleAnswer kind = answerOf(answer);
    for (const Rule &rule : kRules)
        if (matches(rule.answer, kind) && matches(rule.order, answer.order) && matches(rule.promo, answer.promoSent)
            && matches(rule.words, answer.message))
            return rule.verdict;
    return HandOverVerdict::KeepHeld;
}

} // namespace tv
