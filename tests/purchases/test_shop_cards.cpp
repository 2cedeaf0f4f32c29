// What the membership card, the bonus cards and the plan sheet show.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "purchases/plan_purchase_sheet.h"
#include "purchases/shop_cards.h"
#include "shell/kit/haptics.h"

using namespace tv;

namespace {

// The texts are fetched at each call, and the expectations are built from the same table as the
// models, so most of them follow the wording instead of fixing it.
const AppLocalizations &cardTexts() { return *Localization::instance()->texts(); }

// The models take the current time as an argument; a fixed one keeps the dates and remaining times
// below exact.
const Instant kNow = Instant::parseIso8601("2026-01-01T00:00:00Z");

QString at(std::int64_t minutesFromNow) { return kNow.addMillis(minutesFromNow * 60'000).toIso8601String(); }

TEST(MembershipCard, StyleTitleAndDates)
{
    const AppLocalizations &t = cardTexts();
    struct Case {
        Json membership;
        QString style;
        QString title;
        QString statusLabel;
        QString dateText;
    };
    // An empty or missing expiry counts as the epoch, hence 1/1/1970. A past expiry decides style
    // and label whatever the status says, though the title keeps the word trial. Dates are day
    // first: 2026-03-05 becomes 5/3/2026. "ACTIVE" shows that the status is matched without regard
    // to case, and a label without a status also supplies the title.
    const Case cases[] = {
        {{{"expired_at", ""}}, "expired", t.membership(), t.expired(), t.expiredOn("1/1/1970")},
        {Json::object(), "expired", t.membership(), t.expired(), t.expiredOn("1/1/1970")},
        {{{"status", "trial"}, {"expired_at", "2026-03-05T10:00:00Z"}},
         "trial",
         t.trial() + " " + t.membership(),
         t.trial(),
         t.expiresOn("5/3/2026")},
        {{{"status", "trial"}, {"expired_at", "2025-12-01T00:00:00Z"}},
         "expired",
         t.trial() + " " + t.membership(),
         t.expired(),
         t.expiredOn("1/12/2025")},
        // Any other status looks active and keeps its own word; a time without a zone is UTC.
        {{{"status", "inactive"}, {"expired_at", "2030-01-01T00:00:00"}},
         "active",
         "inactive " + t.membership(),
         t.active(),
         t.expiresOn("1/1/2030")},
        {{{"status", "ACTIVE"}, {"status_label", "Gold"}, {"expired_at", "2026-01-01T00:30:00"}},
         "active",
         t.active() + " " + t.membership(),
         "Gold",
         t.expiresOn("1/1/2026")},
        {{{"status_label", "Gold"}, {"expired_at", "2027-01-01T00:00:00Z"}},
         "active",
         "Gold " + t.membership(),
         "Gold",
         t.expiresOn("1/1/2027")},
    };
    for (const Case &c : cases) {
        const QVariantMap card = membershipCardModel(&t, c.membership, kNow);
        const std::string what = c.membership.dump();
        EXPECT_EQ(card["style"].toString(), c.style) << what;
        EXPECT_EQ(card["title"].toString(), c.title) << what;
        EXPECT_EQ(card["statusLabel"].toString(), c.statusLabel) << what;
        EXPECT_EQ(card["dateText"].toString(), c.dateText) << what;
    }
}

TEST(MembershipCard, TimeLeftTextAndTone)
{
    const AppLocalizations &t = cardTexts();
    struct Case {
        std::int64_t minutesLeft;
        QString text;
        QString tone;
        qint64 days, hours;
    };
    // Units are cut down, not rounded: 6 days and 23 hours show as 6 days, and as 6 * 24 + 23 =
    // 167 hours. The hours are the whole time left, not the rest after the days. The tone is
    // "error" up to 7 days, "warning" at 8 and 10, and "primary" at 15.
    const Case cases[] = {
        {6 * 1440 + 23 * 60, t.daysRemaining(6), "error", 6, 167},
        {7 * 1440, t.daysRemaining(7), "error", 7, 168},
        {8 * 1440, t.daysRemaining(8), "warning", 8, 192},
        {10 * 1440, t.daysRemaining(10), "warning", 10, 240},
        {15 * 1440, t.daysRemaining(15), "primary", 15, 360},
        {49 * 60, t.daysRemaining(2), "error", 2, 49},
        {5 * 60, t.hoursRemaining(5), "error", 0, 5},
        {50, t.minutesRemaining(50), "error", 0, 0},
        {0, "", "error", 0, 0},
        {-10, "", "error", 0, 0},
    };
    for (const Case &c : cases) {
        const Json membership{{"status", "active"}, {"expired_at", fromQString(at(c.minutesLeft))}};
        // For the rows with nothing left, the clock moves 30 s on, so the row with 0 minutes lies
        // clearly after its expiry and not exactly on it.
        QVariantMap card = membershipCardModel(&t, membership, kNow.addMillis(c.minutesLeft > 0 ? 0 : 30'000));
        EXPECT_EQ(card["remainingText"].toString(), c.text) << c.minutesLeft;
        EXPECT_EQ(card["remainingTone"].toString(), c.tone) << c.minutesLeft;
        EXPECT_EQ(card["daysLeft"].toLongLong(), c.days) << c.minutesLeft;
        EXPECT_EQ(card["hoursLeft"].toLongLong(), c.hours) << c.minutesLeft;
    }
    // Not expired, but less than a minute left: no remaining text.
    const Json soon{{"status", "active"}, {"expired_at", fromQString(kNow.addMillis(30'000).toIso8601String())}};
    // 30 seconds come to 0 whole minutes, so the text is empty although the card is still active;
    // an empty text alone doesn't mean expired.
    const QVariantMap card = membershipCardModel(&t, soon, kNow);
    EXPECT_EQ(card["style"].toString(), "active");
    EXPECT_TRUE(card["remainingText"].toString().isEmpty());
}

TEST(MembershipCard, RemainingShare)
{
    // A null pointer leaves the field out, while an empty string stores it empty; both cases are
    // tried for the start.
    const auto share = [](const char *start, const char *end) {
        Json m = Json::object();
        if (start)
            m["updated_at"] = start;
        if (end)
            m["expired_at"] = end;
        return membershipRemainingShare(m, kNow);
    };
    // From 1 December to 31 January is 61 days, of which 31 have passed at kNow, so 30/61 or about
    // 0.49 is left. The next line gives the same times without a zone, which count as UTC.
    EXPECT_NEAR(share("2025-12-01T00:00:00Z", "2026-01-31T00:00:00Z"), 1.0 - 31.0 / 61.0, 1e-9);
    EXPECT_NEAR(share("2025-12-01T00:00:00", "2026-01-31T00:00:00"), 1.0 - 31.0 / 61.0, 1e-9);
    // Without a usable start there is no period to divide by, and the share is 0 instead of an
    // error.
    EXPECT_EQ(share(nullptr, "2026-01-31T00:00:00Z"), 0);
    EXPECT_EQ(share("", "2026-01-31T00:00:00Z"), 0);
    EXPECT_EQ(share("2025-12-01T00:00:00Z", "2026-01-01T00:00:00Z"), 0); // ends now
    EXPECT_EQ(share("2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z"), 1); // starts now
}

TEST(BonusCards, ListOrderTitlesAndAmounts)
{
    const Json bonuses = Json::parse(R"([{"name": "refer_bonus"}, {"name": "a"}, {"name": "share_bonus", "days": 1},
                                         {"name": "b"}, {"name": "share_bonus", "days": 2}, 7])");
    // The refer bonus and the entry that is no object drop out, the share bonuses move to the
    // front, and the rest follow in their given order.
    const Json shown = shopBonusList(bonuses);
    std::vector<Json> names;
    for (const Json &b : shown)
        names.push_back(b.value("name", Json()));
    EXPECT_EQ(names, (std::vector<Json>{"share_bonus", "share_bonus", "a", "b"}));
    // The second share bonus is still the one with 2 days: entries of equal rank keep their order.
    EXPECT_EQ(shown[1]["days"], 2);

    const AppLocalizations &t = cardTexts();
    EXPECT_EQ(bonusTitle(&t, "welcome_bonus"), t.welcomeBonus());
    EXPECT_EQ(bonusTitle(&t, "refer_bonus"), t.referBonus());
    EXPECT_EQ(bonusTitle(&t, "share_bonus"), t.shareBonus());
    // A name without a text of its own is split at the underscores and each word gets one capital.
    // A double underscore adds no empty word, as the next line shows.
    EXPECT_EQ(bonusTitle(&t, "double_days"), "Double Days");
    EXPECT_EQ(bonusTitle(&t, "REVIEW__bonus"), "Review Bonus");

    // The largest unit that gives at least 1 is used: 0.0625 days are 1.5 hours, while 0.01 days
    // are 0.24 hours and so become 14.4 minutes, shown as 14. The unit's plural form gets the
    // amount rounded up, so 1.5 asks for the form for 2.
    const std::pair<double, QString> amounts[] = {
        {3, "3 " + t.dayUnit(3)},      {1, "1 " + t.dayUnit(1)},         {1.5, "1.5 " + t.dayUnit(2)},
        {0.5, "12 " + t.hourUnit(12)}, {0.0625, "1.5 " + t.hourUnit(2)}, {0.01, "14 " + t.minuteUnit(14)},
        {0, "0 " + t.minuteUnit(0)},
    };
    for (const auto &[days, text] : amounts)
        EXPECT_EQ(bonusAmountText(&t, days), text) << days;
    // A literal on purpose: the rows above take the unit from the same table as the code, so this
    // one pins the finished English text.
    EXPECT_EQ(bonusAmountText(&t, 1.5), "1.5 days");
}

TEST(BonusCards, StatesAndChips)
{
    const AppLocalizations &t = cardTexts();
    struct Case {
        const char *bonus;
        bool signedIn;
        QString state;
        QString chip;
        QString description;
    };
    // Available wins over claimed, so a bonus with both can be claimed again. Signed out comes
    // before either flag, and only then is there a description that asks the user to sign up.
    const Case cases[] = {
        {R"({"name": "welcome_bonus", "available": true})", true, "available", t.claimNow(), ""},
        {R"({"name": "share_bonus", "available": true, "claimed": true})", true, "available", t.share(), ""},
        {R"({"name": "welcome_bonus", "claimed": true})", true, "claimed", t.claimed(), ""},
        {R"({"name": "review_bonus"})", true, "locked", t.bonusLocked(), ""},
        {R"({"name": "welcome_bonus", "available": true})", false, "signedOut", t.bonusNewUser(), t.signUpToGetBonus()},
        {R"({"name": "share_bonus"})", false, "signedOut", t.share(), t.signUpAndShareToClaim()},
        {R"({"name": "review_bonus"})", false, "signedOut", t.share(), t.signUpToGetBonus()},
    };
    for (const Case &c : cases) {
        const QVariantMap card = bonusCardModel(&t, Json::parse(c.bonus), c.signedIn);
        EXPECT_EQ(card["state"].toString(), c.state) << c.bonus;
        EXPECT_EQ(card["chip"].toString(), c.chip) << c.bonus;
        EXPECT_EQ(card["description"].toString(), c.description) << c.bonus;
    }
    const QVariantMap refer = bonusCardModel(&t, Json::parse(R"({"name": "refer_bonus", "days": 7})"), true);
    EXPECT_EQ(refer["accent"].toString(), "secondary");
    EXPECT_EQ(refer["amount"].toString(), "+7 " + t.dayUnit(7) + " " + t.bonus());
}

TEST(PlanSheet, PricesTotalsAndDiscount)
{
    // Prices are in cents. The shown price and the total use display_price, but the saving
    // compares price with originalPrice: 1 - 2599/3999 is about 35%, where display_price would
    // give 50%.
    PlanPurchaseSheetState sheet(Json{{"name", "Quarterly"},
                                      {"display_price", 1999},
                                      {"price", 2599},
                                      {"originalPrice", 3999.0},
                                      {"period", 90},
                                      {"color", 0xFF66BB6A}});
    EXPECT_EQ(sheet.priceText(), "A$19.99");
    EXPECT_TRUE(sheet.hasDiscount());
    EXPECT_EQ(sheet.saveText(), "35%");
    // The number holds alpha in its top byte, followed by red, green and blue.
    EXPECT_EQ(sheet.planColor(), QColor(0x66, 0xBB, 0x6A));
    EXPECT_EQ(sheet.title(), cardTexts().quarterlyPackage());
    sheet.setQuantity(3);
    // 3 * 1999 cents are 5997, and 3 * 90 days are 270.
    EXPECT_EQ(sheet.totalText(), "A$59.97");
    EXPECT_EQ(sheet.totalDays(), 270);
    EXPECT_EQ(sheet.totalDurationText(), "270 " + cardTexts().dayUnit(270));

    struct Case {
        Json plan;
        QString duration;
        int daysForTwo;
        bool discount;
        bool colour;
    };
    // A missing period counts as 30 days. Half a day shows as 12 hours but adds no whole days, so
    // two of them total 0 and not 1. An original price below the price is no discount.
    const Case cases[] = {
        {{{"price", 1000}}, "30 " + cardTexts().dayUnit(30), 60, false, false},
        {{{"price", 1000}, {"originalPrice", 900.0}, {"period", 0.5}}, "12 " + cardTexts().hourUnit(12), 0, false, false},
        {{{"price", 1000}, {"originalPrice", 1200.0}, {"period", 7}}, "7 " + cardTexts().dayUnit(7), 14, true, false},
    };
    for (const Case &c : cases) {
        PlanPurchaseSheetState s(c.plan);
        s.setQuantity(2);
        EXPECT_EQ(s.durationText(), c.duration) << c.plan.dump();
        EXPECT_EQ(s.totalDays(), c.daysForTwo) << c.plan.dump();
        EXPECT_EQ(s.hasDiscount(), c.discount) << c.plan.dump();
        EXPECT_EQ(s.hasPlanColor(), c.colour) << c.plan.dump();
        EXPECT_EQ(s.title(), "") << "no name gives an empty title";
    }
}

TEST(PlanSheet, QuantityStepsChipsAndConfirm)
{
    PlanPurchaseSheetState sheet(Json{{"price", 500}, {"period", 30}});
    // Records the emitted signals, so that the end of the test can check both their number and the
    // quantity passed along.
    QSignalSpy confirmed(&sheet, &PlanPurchaseSheetState::confirmed);
    EXPECT_EQ(sheet.quantity(), 1);
    EXPECT_FALSE(sheet.canDecrease());
    // At the lower end a step has no effect; the quantity stays at 1 and doesn't wrap.
    sheet.decrease();
    EXPECT_EQ(sheet.quantity(), 1);
    // The record is shared, so it is emptied first and the count below covers just the following
    // steps.
    HapticRecord::clear();
    // Eleven steps lead from 1 to the maximum of 12, with one haptic for each.
    for (int i = 0; i < 11; ++i)
        sheet.increase();
    EXPECT_EQ(sheet.quantity(), 12);
    EXPECT_FALSE(sheet.canIncrease());
    EXPECT_EQ(HapticRecord::kinds().size(), 11u);
    sheet.increase();
    EXPECT_EQ(sheet.quantity(), 12);
    sheet.decrease();
    EXPECT_EQ(sheet.quantity(), 11);
    EXPECT_TRUE(sheet.canIncrease());
    sheet.choose(6);
    EXPECT_EQ(sheet.quantity(), 6);
    // 6 * 500 cents are 3000, shown with two decimals.
    EXPECT_EQ(sheet.totalText(), "A$30.00");
    // A quantity outside 1 to 12 is pulled to the nearer end and not rejected: 40 becomes 12 and 0
    // becomes 1.
    sheet.setQuantity(40);
    EXPECT_EQ(sheet.quantity(), 12);
    sheet.setQuantity(0);
    EXPECT_EQ(sheet.quantity(), 1);
    // Chosen again because the quantity was just set to 1; a 6 in the signal then proves that the
    // current choice is passed on and not the starting value.
    sheet.choose(6);
    sheet.confirm();
    ASSERT_EQ(confirmed.count(), 1);
    EXPECT_EQ(confirmed.at(0).at(0).toInt(), 6);
}

} // namespace
