/*
 * Turns a plan's badge, length in days and name into text for display, and lists the plan feature
 * sentences. Each function first passes its text object through Localization::textsOr and still
 * tests the result for null, because there may be no texts at all; English wording then takes
 * over. Badges and names that match no known case are still shown, so a new plan never ends up
 * blank.
 */
#include "plans/plan_texts.h"

#include <cmath>
#include <cstdint>

#include <QRegularExpression>

#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "plans/plan_list.h"

namespace tv {

QString planBadgeText(const AppLocalizations *texts, const QString &badge)
{
    texts = Localization::textsOr(texts);
    if (badge.isEmpty())
        return QString();
    // Only this constant-style badge needs rewording without texts; the others already read as
    // English.
    if (!texts)
        return badge == QLatin1String("MOST_POPULAR") ? QStringLiteral("Most Popular") : badge;
    if (badge == QLatin1String("Best Value"))
        return texts->bestValue();
    if (badge == QLatin1String("Most Popular") || badge == QLatin1String("MOST_POPULAR"))
        return texts->mostPopular();
    if (badge == QLatin1String("Great Deal"))
        return texts->greatDeal();
    return badge;
}

QString planPeriodText(const AppLocalizations *texts, double days)
{
    texts = Localization::textsOr(texts);
    constexpr std::int64_t usPerDay = 86'400'000'000;
    // The cast drops any fraction of a microsecond, and the integer divisions below round down
    // too: 1.5 days shows as 1 day, 0.5 as 12 hours, 0.02 as 28 minutes.
    const auto us = static_cast<std::int64_t>(days * double(usPerDay));
    const std::int64_t wholeDays = us / usPerDay;
    const auto join = [](std::int64_t n, const QString &unit) { return QString::number(n) + QLatin1Char(' ') + unit; };
    if (wholeDays > 0)
        return join(wholeDays, texts ? texts->dayUnit(wholeDays) : QStringLiteral("days"));
    const std::int64_t hours = us / 3'600'000'000;
    // Under one hour falls through to minutes, so a length of 0 reads "0 minutes".
    if (hours < 1) {
        const std::int64_t minutes = us / 60'000'000;
        return join(minutes, texts ? texts->minuteUnit(minutes) : QStringLiteral("minutes"));
    }
    return join(hours, texts ? texts->hourUnit(hours) : QStringLiteral("hours"));
}

QStringList localizedPlanFeatures(const AppLocalizations *texts)
{
    texts = Localization::textsOr(texts);
    if (!texts) {
        QStringList english;
        for (const char *s : planFeatureSentences())
            english << QString::fromLatin1(s);
        return english;
    }
    return {texts->featurePremiumServers(),  texts->featureNoSpeedLimits(),    texts->featureUnlimitedBandwidth(),
            texts->featureMultipleDevices(), texts->featureAdvancedSecurity(), texts->featurePrioritySupport()};
}

QString ProductHelper::getProductName(const AppLocalizations *texts, const QString &name)
{
    if (name.isEmpty())
        return QString();
    texts = Localization::textsOr(texts);
    // The aliases below are compared with this normalised form, so they must be written as
    // normalisePlanName returns them.
    const QString n = normalisePlanName(name);
    const auto in = [&](std::initializer_list<const char *> words) {
        for (const char *w : words)
            if (n == QLatin1String(w))
                return true;
        return false;
    };
    if (texts) {
        if (in({"daily", "day"}))
            return texts->dailyPackage();
        if (in({"weekly", "week"}))
            return texts->weeklyPackage();
        if (in({"monthly", "month"}))
            return texts->monthlyPackage();
        if (in({"quarterly", "quarter"}))
            return texts->quarterlyPackage();
        if (in({"semiannual", "semiannually", "halfyear", "halfyearly"}))
            return texts->semiAnnualPackage();
        if (in({"annual", "annually", "yearly", "year", "1year", "1years", "oneyear", "oneyears"}))
            return texts->annualPackage();
        if (in({"2year", "2years", "twoyear", "twoyears", "biennial"}))
            return texts->twoYearPackage();
        // Matched against the raw name, case included: "30 Days" gives daysPackage(30), while "30
        // days" falls through.
        static const QRegularExpression daysName(QStringLiteral("^(\\d+) Days\\z"));
        if (name.endsWith(QLatin1String(" Days")))
            if (const auto m = daysName.match(name); m.hasMatch())
                return texts->daysPackage(m.captured(1).toLongLong());
    }
    // Without texts even a known name gets here, so "monthly" becomes "monthly Package". The
    // two-argument arg() fills both places in one pass, so a "%2" inside the name stays as it is.
    devLog(lcPlans(),
           QStringLiteral("ProductHelper.getProductName: unmapped product name \"%1\" (normalised \"%2\") "
                          "— falling back to untranslated English. Add a case above and an l10n key for this plan.")
               .arg(name, n));
    return name + QStringLiteral(" Package");
}

} // namespace tv
