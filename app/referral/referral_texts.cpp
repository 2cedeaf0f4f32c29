/*
 * Looks up fixed English strings for the referral pages in one in-memory table.
 */
#include "referral/referral_texts.h"

#include <map>

namespace tv {

QString referralExtraText(const QString &key)
{
    // Built on the first call and kept for the process. C++ guards the set-up of a local static,
    // and later calls only read the map.
    static const std::map<QString, QString> english = {
        {QStringLiteral("tabCode"), QStringLiteral("Code")},
        {QStringLiteral("tabLevels"), QStringLiteral("Levels")},
        {QStringLiteral("tabDownline"), QStringLiteral("Downline")},
        {QStringLiteral("noCommissionRecords"), QStringLiteral("No commission records yet")},
        {QStringLiteral("commissionRecord"), QStringLiteral("Referral commission")},
        {QStringLiteral("countColumn"), QStringLiteral("Referrals")},
        {QStringLiteral("noTierInfo"), QStringLiteral("Tier information is not available yet.")},
        {QStringLiteral("nextTierSubtitle"), QStringLiteral("Reach either requirement to move up")},
        {QStringLiteral("membersRequirement"), QStringLiteral("Team members")},
        {QStringLiteral("commissionRequirement"), QStringLiteral("Commission earned")},
        {QStringLiteral("firstPurchaseTitle"), QStringLiteral("First Purchase Commission")},
        {QStringLiteral("systemShare"), QStringLiteral("System share")},
        {QStringLiteral("noAccount"), QStringLiteral("Referral details are not available here.")},
        {QStringLiteral("tagline"), QStringLiteral("Move quietly. Stay protected.")},
    };
    // Keys match exactly, case included: "tabCode" gives "Code", while "tabcode" comes back as
    // "tabcode". A mistyped key therefore shows up as text on the page, not as an error.
    const auto it = english.find(key);
    return it == english.end() ? key : it->second;
}

} // namespace tv
