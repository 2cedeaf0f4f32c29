/*
 * Turns membership and bonus JSON into flat maps of ready texts and style words for the shop's
 * cards. Nothing is stored here: the caller passes the time and the sign-in state, and asks again
 * when either changes. The remaining share, the next tick and the membership card all read
 * "expired_at" through the same date helper, so they agree on when the membership ends. Bonus
 * lists are filtered and ordered first, then each entry is turned into its own card.
 */
#include "purchases/shop_cards.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>

#include "l10n/app_localizations.h"
#include "l10n/date_text.h"
#include "l10n/localization_scope.h"
#include "session/membership_expiry.h"

namespace tv {
namespace {

// A missing key, a value that is not text and an empty text all come back empty; hasText() tells a
// present but empty text from the other two.
QString textAt(const Json &map, const char *key)
{
    const Json *v = map.is_object() ? jsonMember(map, key) : nullptr;
    return v && v->is_string() ? toQString(v->get<std::string>()) : QString();
}

bool hasText(const Json &map, const char *key)
{
    const Json *v = map.is_object() ? jsonMember(map, key) : nullptr;
    return v && v->is_string();
}

// An empty or unreadable date counts as the epoch.
Instant utcOrEpoch(const QString &text)
{
    if (text.trimmed().isEmpty())
        return Instant::fromMicrosSinceEpoch(0, true);
    return parseExpiryUtc(text).value_or(Instant::fromMicrosSinceEpoch(0, true));
}

// The match ignores case, but a status without a translation comes back as it was written:
// "ACTIVE" is translated, "Paused" stays "Paused".
QString statusWord(const AppLocalizations *t, const QString &status)
{
    const QString lower = status.toLower();
    if (!t)
        return status;
    if (lower == QLatin1String("active"))
        return t->active();
    if (lower == QLatin1String("expired"))
        return t->expired();
    if (lower == QLatin1String("trial"))
        return t->trial();
    return status;
}

// Whole numbers without decimals, others with one.
QString shortNumber(double v)
{
    if (v == std::floor(v))
        return QString::number(static_cast<qint64>(v));
    return QString::number(v, 'f', 1);
}

// The plural form for a count that may have a fraction (fractions take the "other" form).
qint64 pluralCount(double v) { return v == std::floor(v) ? static_cast<qint64>(v) : 2; }

} // namespace

// The part of the span from "updated_at" to "expired_at" that is still ahead. With a span of 30
// days and 12 of them gone, 1 - 12/30 gives 0.6. Without both dates there is no span to measure,
// and the share is 0.
double membershipRemainingShare(const Json &membership, const Instant &now)
{
    const QString start = textAt(membership, "updated_at");
    const QString end = textAt(membership, "expired_at");
    if (start.isEmpty() || end.isEmpty())
        return 0;
    const std::int64_t s = utcOrEpoch(start).millisSinceEpoch();
    const std::int64_t e = utcOrEpoch(end).millisSinceEpoch();
    const std::int64_t n = now.millisSinceEpoch();
    // These two returns also protect the division below: past them s < n < e holds, so e - s is
    // above zero even when the dates arrive in the wrong order.
    if (n >= e)
        return 0;
    if (n <= s)
        return 1;
    return std::clamp(1.0 - double(n - s) / double(e - s), 0.0, 1.0);
}

std::optional<std::chrono::milliseconds> membershipNextTick(const Json &membership, const Instant &now)
{
    const QString end = textAt(membership, "expired_at");
    if (end.isEmpty())
        return std::nullopt;
    const std::int64_t left = utcOrEpoch(end).millisSinceEpoch() - now.millisSinceEpoch();
    if (left < 0)
        return std::nullopt;
    // The remainder is the time to the next whole minute, and the extra millisecond steps past it.
    // With 150000 ms left the wait is 30001 ms, which leaves 119999 ms, so the minutes shown drop
    // from 2 to 1. With exactly 0 left it still gives 1 ms, because the card counts as expired
    // only after the end.
    return std::chrono::milliseconds(left % 60'000 + 1);
}

QVariantMap membershipCardModel(const AppLocalizations *texts, const Json &membership, const Instant &now)
{
    const AppLocalizations *t = Localization::textsOr(texts);
    const QString expiredAt = textAt(membership, "expired_at");
    // A missing status becomes "inactive", which is not "trial", so such a card takes the "active"
    // style as long as its end lies ahead.
    const QString status = hasText(membership, "status") ? textAt(membership, "status") : QStringLiteral("inactive");
    const Instant expiry = utcOrEpoch(expiredAt);
    // An unreadable date has become the epoch by now, so it counts as expired just like a missing
    // one.
    const bool expired = expiredAt.isEmpty() || now.microsSinceEpoch() > expiry.microsSinceEpoch();
    const bool trial = status == QLatin1String("trial") && !expired;
    const QString style = expired ? QStringLiteral("expired") : trial ? QStringLiteral("trial") : QStringLiteral("active");

    QString title;
    // The title prefers "status" and falls back to "status_label", while the label below does the
    // reverse, so the two can show different words.
    const QString source = hasText(membership, "status") ? textAt(membership, "status") : textAt(membership, "status_label");
    const QString membershipWord = t ? t->membership() : QStringLiteral("Membership");
    if (!hasText(membership, "status") && !hasText(membership, "status_label"))
        title = membershipWord;
    else
        title = statusWord(t, source) + QLatin1Char(' ') + membershipWord;

    // Without a label of its own the card names its style, not its raw status, so a membership
    // past its end reads as expired even when "status" still says active.
    const QString statusLabel = hasText(membership, "status_label") ? textAt(membership, "status_label") : statusWord(t, style);
    const QString date = formatDayMonthYear(expiry);

    qint64 days = 0, hours = 0, minutes = 0;
    // Each number is the whole time left in its own unit, not a remainder of the larger one: 49.5
    // hours left give 2 days, 49 hours and 2970 minutes. For an expired card all three stay 0.
    if (!expired) {
        const std::int64_t left = expiry.millisSinceEpoch() - now.millisSinceEpoch();
        days = left / 86'400'000;
        hours = left / 3'600'000;
        minutes = left / 60'000;
    }
    QString remaining;
    if (days > 0 || hours > 0 || minutes > 0) {
        // Only the largest unit that is not zero is shown, so 26 hours left read as 1 day. In the
        // last minute all three are 0 and the text stays empty although the card is not yet
        // expired.
        if (days > 0)
            remaining = t ? t->daysRemaining(days) : QString::number(days);
        else if (hours < 1)
            remaining = t ? t->minutesRemaining(minutes) : QString::number(minutes);
        else
            remaining = t ? t->hoursRemaining(hours) : QString::number(hours);
    }
    // Up to 7 days is "error", 8 to 14 is "warning" and more is "primary". Expired cards have 0
    // days and so get "error" too.
    const QString tone = days <= 7 ? QStringLiteral("error") : days <= 14 ? QStringLiteral("warning") : QStringLiteral("primary");

    return {
        {QStringLiteral("style"), style},
        {QStringLiteral("title"), title},
        {QStringLiteral("statusLabel"), statusLabel},
        {QStringLiteral("expiryDate"), date},
        {QStringLiteral("dateText"), t ? (expired ? t->expiredOn(date) : t->expiresOn(date)) : date},
        {QStringLiteral("share"), membershipRemainingShare(membership, now)},
        {QStringLiteral("remainingText"), remaining},
        {QStringLiteral("remainingTone"), tone},
        {QStringLiteral("daysLeft"), days},
        {QStringLiteral("hoursLeft"), hours},
        {QStringLiteral("minutesLeft"), minutes},
    };
}

Json shopBonusList(const Json &bonuses)
{
    Json shares = Json::array(), others = Json::array();
    if (!bonuses.is_array())
        return shares;
    for (const Json &b : bonuses) {
        if (!b.is_object())
            continue;
        const QString name = textAt(b, "name");
        if (name == QLatin1String("refer_bonus"))
            continue;
        (name == QLatin1String("share_bonus") ? shares : others).push_back(b);
    }
    // Both groups keep their incoming order; welcome, share, other becomes share, welcome, other.
    for (Json &b : others)
        shares.push_back(std::move(b));
    return shares;
}

QString bonusTitle(const AppLocalizations *texts, const QString &name)
{
    const AppLocalizations *t = Localization::textsOr(texts);
    if (t) {
        if (name == QLatin1String("welcome_bonus"))
            return t->welcomeBonus();
        if (name == QLatin1String("refer_bonus"))
            return t->referBonus();
        if (name == QLatin1String("share_bonus"))
            return t->shareBonus();
    }
    // A name without a text of its own is made readable from its parts: "spring_SALE_bonus"
    // becomes "Spring Sale Bonus". Skipping empty parts keeps doubled underscores from leaving
    // extra spaces.
    QStringList words;
    for (const QString &w : name.split(QLatin1Char('_'), Qt::SkipEmptyParts))
        words << w.left(1).toUpper() + w.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

QString bonusAmountText(const AppLocalizations *texts, double days)
{
    const AppLocalizations *t = Localization::textsOr(texts);
    const auto join = [](const QString &n, const QString &unit) { return n + QLatin1Char(' ') + unit; };
    // The unit follows the size: 1.5 stays "1.5" days, 0.5 becomes 12 hours, and 0.02 days is 0.48
    // hours, which rounds from 28.8 to 29 minutes.
    if (days >= 1)
        return join(shortNumber(days), t ? t->dayUnit(pluralCount(days)) : QStringLiteral("days"));
    const double hours = days * 24;
    if (hours < 1) {
        const auto minutes = static_cast<qint64>(std::llround(hours * 60));
        return join(QString::number(minutes), t ? t->minuteUnit(minutes) : QStringLiteral("minutes"));
    }
    return join(shortNumber(hours), t ? t->hourUnit(pluralCount(hours)) : QStringLiteral("hours"));
}

QVariantMap bonusCardModel(const AppLocalizations *texts, const Json &bonus, bool signedIn)
{
    const AppLocalizations *t = Localization::textsOr(texts);
    const QString name = textAt(bonus, "name");
    const double days = jsonDouble(bonus, "days").value_or(0);
    const bool claimed = jsonBool(bonus, "claimed").value_or(false);
    const bool available = jsonBool(bonus, "available").value_or(false);
    const bool share = name == QLatin1String("share_bonus");
    const QString kind = name == QLatin1String("welcome_bonus") ? QStringLiteral("welcome")
        : name == QLatin1String("refer_bonus")                  ? QStringLiteral("refer")
        : share                                                 ? QStringLiteral("share")
                                                                : QStringLiteral("other");
    QString state, chip, description;
    // The order decides the state. Being signed out hides the bonus's own flags, and "available"
    // is tested before "claimed", so a bonus with both flags set can be claimed again.
    if (!signedIn) {
        state = QStringLiteral("signedOut");
        chip = (kind == QLatin1String("welcome") || kind == QLatin1String("refer")) ? t->bonusNewUser() : t->share();
        description = share ? t->signUpAndShareToClaim() : t->signUpToGetBonus();
    } else if (available) {
        state = QStringLiteral("available");
        chip = share ? t->share() : t->claimNow();
    } else if (claimed) {
        state = QStringLiteral("claimed");
        chip = t->claimed();
    } else {
        state = QStringLiteral("locked");
        chip = t->bonusLocked();
    }
    const QString amount = bonusAmountText(t, days);
    return {
        {QStringLiteral("name"), name},
        {QStringLiteral("title"), bonusTitle(t, name)},
        {QStringLiteral("amountText"), amount},
        {QStringLiteral("amount"), QStringLiteral("+") + amount + QLatin1Char(' ') + t->bonus()},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("state"), state},
        {QStringLiteral("chip"), chip},
        {QStringLiteral("description"), description},
        {QStringLiteral("claimText"), t->createAccount()},
        {QStringLiteral("accent"), kind == QLatin1String("refer") ? QStringLiteral("secondary") : QStringLiteral("primary")},
    };
}

} // namespace tv
