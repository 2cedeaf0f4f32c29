// How the account pages show identifiers, devices, membership, dates and the support dot.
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

TEST(AccountDisplay, UnreadSupportReply)
{
    const Json adminAt10 = Json::array({{{"from", "admin"}, {"time", "2024-05-02T10:00:00Z"}}});
    const auto ticket = [](Json id, const char *status, Json responses) {
        return Json{{"id", std::move(id)}, {"status", status}, {"responses", std::move(responses)}};
    };
    using Seen = std::map<QString, QString>;
    struct Case {
        const char *name;
        Json ticket;
        Seen seen;
        bool unread;
    };
    const Case cases[] = {
        {"never seen, mixed-case status", ticket(7, "Admin_Responded", adminAt10), {}, true},
        {"seen at the reply", ticket(7, "admin_responded", adminAt10), {{"7", "2024-05-02T10:00:00Z"}}, false},
        {"seen before the reply", ticket(7, "admin_responded", adminAt10), {{"7", "2024-05-01T10:00:00Z"}}, true},
        {"unparsable last-seen", ticket(7, "admin_responded", adminAt10), {{"7", "soon"}}, true},
        {"only the user wrote",
         ticket(7, "admin_responded", Json::array({{{"time", "2024-05-03T10:00:00Z"}}})),
         {{"7", "2024-05-01T10:00:00Z"}},
         false},
        {"status open", ticket(7, "open", adminAt10), {}, false},
        {"empty id", ticket("", "admin_responded", adminAt10), {}, false},
        {"no responses, never seen", ticket("9", "ADMIN_RESPONDED", nullptr), {}, true},
        {"responses as JSON text", ticket(7, "admin_responded", adminAt10.dump()), {{"7", "2024-05-01T10:00:00Z"}}, true},
        {"blank responses text", ticket(7, "admin_responded", "  "), {{"7", "2024-05-01T10:00:00Z"}}, false},
        {"undecodable responses", ticket(7, "admin_responded", "[{"), {{"7", "2024-05-01T10:00:00Z"}}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hasUnreadSupportReply(c.ticket, c.seen), c.unread) << c.name;

    // The list: any unread ticket; anything but a list is none.
    EXPECT_TRUE(hasUnreadSupportReplyIn(Json::array({ticket(1, "open", adminAt10), cases[0].ticket}), {}));
    EXPECT_FALSE(hasUnreadSupportReplyIn(Json::array(), {}));
    EXPECT_FALSE(hasUnreadSupportReplyIn(Json{{"id", 7}}, {}));
    EXPECT_FALSE(hasUnreadSupportReplyIn(Json::array({"not a map", 3}), {}));
}

} // namespace
