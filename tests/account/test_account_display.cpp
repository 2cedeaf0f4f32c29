// How the account pages show identifiers, devices, membership and dates.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "account/account_display.h"
#include "core/json.h"

using namespace tv;

namespace {

TEST(AccountDisplay, MasksOfUserIdsAndSerials)
{
    const std::pair<const char *, const char *> ids[] = {
        {"3f2a9c1e-8b7d-4e21-9a6f-4d2b8e0c1a7f", "3f2a9c1e-****-4d2b8e0c1a7f"},
        {"a-b-c-d", "a-b-c-d"},      // four groups: shown whole
        {"1234567", "1234567"},      // numeric
        {"a-b-c-d-e-f", "a-****-e"}, // six groups: the first and the fifth
        {"-----", "-****-"},         // empty groups still count
        {"", ""},
    };
    for (const auto &[id, shown] : ids)
        EXPECT_EQ(maskAccountId(id), QString::fromUtf8(shown)) << id;

    const QString bullets = QStringLiteral("\u2022\u2022\u2022\u2022");
    const std::pair<const char *, QString> serials[] = {
        {"ABCDEFGH12345678", "ABCDEFGH" + bullets + "5678"},
        {"ABCDEFGH", "ABCDEFGH"},
        {"ABCDEFGHI", "ABCDEFGH" + bullets + "FGHI"}, // the first 8 and the last 4 overlap
        {"", ""},
    };
    for (const auto &[serial, shown] : serials)
        EXPECT_EQ(maskSerial(serial), shown) << serial;
}

TEST(AccountDisplay, DeviceSystemLabelsAndIcons)
{
    constexpr int phone = 0xe325, android = 0xe859, laptop = 0xe31e, desktop = 0xe30c, mobile = 0xe32c;
    struct Case {
        const char *system;
        const char *label;
        int icon;
    };
    const Case cases[] = {
        {"Mac", "macOS", mobile}, // the icon looks for "macos", the label matches "mac"
        {"macOS", "macOS", laptop},
        {"iOS 17.2", "iOS 17.2", phone}, // the label needs an exact match
        {"ANDROID", "Android", android},
        {"android 14", "android 14", android},
        {"Windows", "Windows", desktop},
        {"linux 6.1", "linux 6.1", desktop},
        {"desktop", "Desktop", mobile},
        {"mobile", "Mobile", mobile},
        {"", "", mobile},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(deviceOsLabel(c.system, nullptr), QString::fromUtf8(c.label)) << c.system;
        EXPECT_EQ(deviceOsIcon(c.system), c.icon) << c.system;
    }
}

TEST(AccountDisplay, RegistrationDateIsTheDatePartOrADash)
{
    EXPECT_EQ(registrationDateText(QStringLiteral("2024-01-05T09:00:00.000Z")), "2024-01-05");
    EXPECT_EQ(registrationDateText(QStringLiteral("2024-01-05")), "2024-01-05");
    EXPECT_EQ(registrationDateText(QStringLiteral("2024")), "2024");
    // No date is not a date: never an invented one.
    EXPECT_EQ(registrationDateText(std::nullopt), "-");
    EXPECT_EQ(registrationDateText(QString()), "-");
}

TEST(AccountDisplay, MembershipBadges)
{
    struct Case {
        std::optional<Json> membership;
        bool refreshing;
        const char *word;
    };
    const Case cases[] = {
        {Json{{"status", "active"}}, false, "Member"},
        {Json{{"status", "Active"}}, false, "Expired"}, // compared exactly
        {Json{{"status", "trial"}}, false, "Trial"},
        {Json{{"status", "inactive"}}, false, "Expired"},
        {Json::object(), false, "Expired"},
        {std::nullopt, false, "Expired"},
        {std::nullopt, true, ""}, // the progress stands in
        {Json{{"status", "active"}}, true, ""},
    };
    // The colours go with the word: one gradient per word, each its own, none while refreshing.
    std::map<QString, std::pair<QColor, QColor>> gradients;
    for (const Case &c : cases) {
        const MembershipBadge badge = membershipBadge(c.membership, c.refreshing);
        EXPECT_EQ(badge.word, QString::fromUtf8(c.word)) << (c.membership ? c.membership->dump() : "none");
        const auto [kept, added] = gradients.try_emplace(badge.word, badge.from, badge.to);
        EXPECT_EQ(kept->second, std::make_pair(badge.from, badge.to)) << c.word;
        EXPECT_EQ(badge.from.isValid(), !c.refreshing) << c.word;
    }
    ASSERT_EQ(gradients.size(), 4u);
    EXPECT_NE(gradients["Member"].first, gradients["Trial"].first);
    EXPECT_NE(gradients["Member"].first, gradients["Expired"].first);
    EXPECT_NE(gradients["Trial"].first, gradients["Expired"].first);
}

} // namespace
