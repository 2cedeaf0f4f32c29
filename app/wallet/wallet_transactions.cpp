/*
 * Turns one wallet transaction, held as JSON, into what a row shows: direction, signed amount,
 * colour, icon, title and age. The direction is settled in one place, and the sign, colour, filter
 * and fallback title all take it from there, so they agree with each other. Icon and title both
 * work from the entry's reason, with its type standing in when there is none. Fields are looked up
 * before they are read, so an entry that lacks one still gets a default. The functions keep no
 * state of their own, though the age depends on the current time.
 */
#include "wallet/wallet_transactions.h"

#include <cmath>

#include "backend/models/decoding.h"
#include "l10n/app_localizations.h"
#include "l10n/date_text.h"
#include "l10n/localization_scope.h"
#include "l10n/region/money_format.h"
#include "plans/plan_texts.h"
#include "session/api_provider_support.h"

namespace tv {
namespace {

using provider_support::anyText;

// Whole cents, the fraction cut towards zero; 0 when missing or not a number.
std::int64_t wholeAmount(const Json &t)
{
    if (!t.is_object())
        return 0;
    const auto it = t.find("amount");
    if (it == t.end() || !it->is_number())
        return 0;
    // Integers are read directly, since a detour through double would lose precision beyond 2^53.
    // A fractional amount such as -12.7 becomes -12.
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    return static_cast<std::int64_t>(std::trunc(it->get<double>()));
}

QString transactionText(const Json &t, const char *key)
{
    if (!t.is_object())
        return QString();
    const auto it = t.find(key);
    return it == t.end() ? QString() : anyText(*it);
}

// What the entry is: its reason, else its type (the backend records a withdrawal by its type
// alone). "credit" and "debit" say only the direction.
QString transactionKind(const Json &t)
{
    const QString reason = transactionText(t, "reason");
    if (!reason.isEmpty())
        return reason;
    const QString type = transactionText(t, "type");
    const QString lower = type.toLower();
    // An empty result tells transactionTitle to fall back to Income or Expense, and
    // transactionIcon to use the receipt.
    return lower == QLatin1String("credit") || lower == QLatin1String("debit") ? QString() : type;
}

} // namespace

// An explicit type, in either letter case, outranks the sign of the amount: a "debit" of 500 is
// still a debit. With another type, such as "withdrawal", or none, the sign decides, and a zero or
// missing amount counts as credit.
bool transactionIsCredit(const Json &t)
{
    if (t.is_object() && t.contains("type")) {
        const QString type = anyText(t["type"]).toLower();
        if (type == QLatin1String("credit"))
            return true;
        if (type == QLatin1String("debit"))
            return false;
    }
    return wholeAmount(t) >= 0;
}

// The stored sign is dropped and set again from the direction, so a "debit" of 500 and one of -500
// both give -500.
std::int64_t signedTransactionAmount(const Json &t)
{
    const std::int64_t a = wholeAmount(t);
    const std::int64_t m = a < 0 ? -a : a;
    return transactionIsCredit(t) ? m : -m;
}

QString transactionAmountText(const Json &t)
{
    const std::int64_t s = signedTransactionAmount(t);
    // The formatter gets the magnitude alone, so the sign comes before the money prefix and
    // appears just once. Zero takes a plus.
    return (s < 0 ? QStringLiteral("-") : QStringLiteral("+")) + formatAudCents(static_cast<double>(s < 0 ? -s : s));
}

QColor transactionColor(const Json &t) { return transactionIsCredit(t) ? QColor(0x4C, 0xAF, 0x50) : QColor(0xF4, 0x43, 0x36); }

int transactionIcon(const Json &t)
{
    const QString reason = transactionKind(t).toLower();
    if (reason == QLatin1String("purchase"))
        return 0xe8cc; // shopping cart
    if (reason == QLatin1String("withdrawal"))
        return 0xe15c; // minus in a circle
    if (reason == QLatin1String("deposit"))
        return 0xe147; // plus in a circle
    if (reason == QLatin1String("commission") || reason == QLatin1String("commission_reversal"))
        return 0xe8b1; // gift
    if (reason == QLatin1String("promo_cashback"))
        return 0xe8f6; // gift card
    return 0xe8b0;     // receipt
}

QString transactionReasonLabel(const AppLocalizations *t, const QString &reason)
{
    using L = AppLocalizations;
    const QString r = reason.toLower();
    if (r == QLatin1String("purchase"))
        return textOrEnglish(t, &L::purchase, "Purchase");
    if (r == QLatin1String("withdrawal"))
        return textOrEnglish(t, &L::withdrawal, "Withdrawal");
    if (r == QLatin1String("commission"))
        return textOrEnglish(t, &L::referralReward, "Referral Reward");
    if (r == QLatin1String("commission_reversal"))
        return textOrEnglish(t, &L::referralRewardReversed, "Referral Reward Reversed");
    if (r == QLatin1String("deposit"))
        return textOrEnglish(t, &L::deposit, "Deposit");
    if (r == QLatin1String("promo_cashback"))
        return textOrEnglish(t, &L::promoCashback, "Promo cashback");
    // An unknown reason is shown as it came, in its own letter case.
    return reason;
}

// Takes the first comma-separated piece that starts with the tag: "order:7,product:abc" gives
// "abc". Pieces are not trimmed, and a bare "product:" gives an empty id rather than no value.
std::optional<QString> productIdFromReference(const QString &reference)
{
    const QString tag = QStringLiteral("product:");
    for (const QString &piece : reference.split(QLatin1Char(',')))
        if (piece.startsWith(tag))
            return piece.mid(tag.size());
    return std::nullopt;
}

QString transactionTitle(const AppLocalizations *t, const Json &tx, const Json &products)
{
    const QString reason = transactionText(tx, "reason");
    if (reason == QLatin1String("purchase") && tx.is_object() && tx.contains("reference") && !tx["reference"].is_null()) {
        const auto id = productIdFromReference(anyText(tx["reference"]));
        if (id && products.is_array()) {
            const std::string wanted = id->toStdString();
            for (const Json &p : products) {
                // The id is compared as a JSON string, so a product whose id is missing or a
                // number does not match.
                if (!p.is_object() || p.value("id", Json()) != Json(wanted))
                    continue;
                const QString name = p.contains("name") ? anyText(p["name"]) : QString();
                if (!name.isEmpty())
                    return textOrEnglish(t, &AppLocalizations::purchase, "Purchase") + QStringLiteral(": ")
                        + ProductHelper::getProductName(t, name);
                // The first product with this id settles the search; if it has no name, the title
                // falls through to the plain purchase label.
                break;
            }
        }
    }
    if (reason == QLatin1String("promo_cashback"))
        return textOrEnglish(t, &AppLocalizations::promoCashback, "Promo cashback");
    const QString kind = transactionKind(tx);
    if (!kind.isEmpty())
        return transactionReasonLabel(t, kind);
    // Every entry has a title: with neither reason nor a telling type, its direction.
    return transactionIsCredit(tx) ? textOrEnglish(t, &AppLocalizations::income, "Income")
                                   : textOrEnglish(t, &AppLocalizations::expense, "Expense");
}

// Negative when the time lies ahead of this device's clock.
std::chrono::microseconds durationSince(const Instant &time)
{
    return std::chrono::microseconds(Instant::nowUtc().microsSinceEpoch() - time.microsSinceEpoch());
}

QString relativeTimeText(const std::optional<QString> &time, const AppLocalizations *texts)
{
    if (!time || time->isEmpty())
        return QString();
    Instant at;
    try {
        at = parseServerTime(Json(time->toStdString()));
    } catch (...) {
        return *time;
    }
    const AppLocalizations &t = texts ? *texts : *Localization::instance()->texts();
    const std::int64_t d = durationSince(at).count();
    // Recent ages get their wording from the shared helper; the steps below run only when it
    // returns nothing.
    if (std::optional<QString> recent = recentAgeText(t, d))
        return *recent;
    // Integer division drops the part day first, and each step below rounds down too: 20 days give
    // 2 weeks, 45 days 1 month, 800 days 2 years.
    const double days = static_cast<double>(d / 86400000000LL);
    if (days < 30)
        return t.walletWeeksAgo(static_cast<int>(std::floor(days / 7.0)));
    if (days < 365)
        return t.walletMonthsAgo(static_cast<int>(std::floor(days / 30.0)));
    return t.walletYearsAgo(static_cast<int>(std::floor(days / 365.0)));
}

// Any filter other than "credit" or "debit" keeps the whole list. Those two split it without
// overlap, since each entry has exactly one direction.
std::vector<Json> filteredTransactions(const std::vector<Json> &transactions, const QString &filter)
{
    std::vector<Json> out;
    for (const Json &t : transactions) {
        if (filter == QLatin1String("credit") && !transactionIsCredit(t))
            continue;
        if (filter == QLatin1String("debit") && transactionIsCredit(t))
            continue;
        out.push_back(t);
    }
    return out;
}

} // namespace tv
