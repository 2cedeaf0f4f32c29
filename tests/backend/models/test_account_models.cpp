// Account, device and membership models: decoding from realistic replies and the map forms
// other parts of the app keep.
#include "backend/models/device.h"
#include "backend/models/membership.h"
#include "backend/models/user.h"
#include "model_test_support.h"

namespace tv::testing {
namespace {

class AccountModels : public ModelTest {};

// The tests rely on the mixture here: a numeric id beside a textual user_id, and zone-less times
// beside one that ends in Z. registration_date has no counterpart in the encoded map.
const char *kUserReply = R"({
  "id": 1042, "email": "mia@example.org", "username": "mia", "code": "K7Q2",
  "status": "active", "role": "admin", "balance": 1250, "name": "Mia", "uuid": "u-77",
  "referral_code": "MIA42", "registration_date": "2024-04-30",
  "device": {"id": 9, "name": "MacBookPro18,3", "serial": "C02X", "system": "macos 14.4",
             "status": "online", "address": "10.0.0.2", "user_id": "1042",
             "created_at": "2024-05-01T10:00:00", "updated_at": "2024-05-02T11:30:00.250"},
  "created_at": "2024-05-01T10:00:00", "updated_at": "2024-05-03T08:00:00Z"
})";

TEST_F(AccountModels, UserDecodesAndKeepsTheMembersAccountGettersRead)
{
    const User user = User::fromJson(J(kUserReply));
    EXPECT_EQ(user.id, "1042");
    EXPECT_EQ(user.username, QString("mia"));
    ASSERT_TRUE(user.device);
    EXPECT_EQ(user.device->id, "9");
    // User dates are local readings (no "Z" added); a zone in the text still wins.
    EXPECT_EQ(show(user.createdAt), "2024-05-01T04:30:00.000Z local");
    // The trailing Z makes this value UTC, so show adds no local mark.
    EXPECT_EQ(show(user.updatedAt), "2024-05-03T08:00:00.000Z");
    // 11:30:00.250 in Kolkata (UTC+5:30) is 06:00:00.250 UTC. A device nested in a user follows
    // the user's local reading, while Device::fromJson by itself takes the same kind of text as
    // UTC.
    EXPECT_EQ(show(user.device->updatedAt), "2024-05-02T06:00:00.250Z local");

    const Json map = user.toJson();
    // Comparing vectors pins the order of the keys as well as their presence: role and the members
    // after it follow the two dates.
    EXPECT_EQ(keysOf(map),
              (std::vector<std::string>{"id", "email", "username", "code", "status", "device", "created_at", "updated_at", "role",
                                        "balance", "name", "uuid", "referral_code"}));
    EXPECT_EQ(map.at("role"), "admin");
    EXPECT_EQ(map.at("balance"), 1250);
    // A local value is written without a zone, so decoding the map again reads it as local and
    // lands on the same instant. Adding a Z here would shift it by five and a half hours.
    EXPECT_EQ(map.at("created_at"), "2024-05-01T10:00:00.000");
    EXPECT_EQ(
        keysOf(map.at("device")),
        (std::vector<std::string>{"id", "name", "serial", "system", "status", "address", "user_id", "created_at", "updated_at"}));
    // The stored map is decoded again at the next start: it must come back the same.
    EXPECT_EQ(User::fromJson(map).toJson(), map);
}

TEST_F(AccountModels, MinimalUserLeavesOptionalKeysOutAndReadsNowLocally)
{
    // A null role counts as absent, so its key is missing from the map below just like the members
    // that were never sent.
    const User user = User::fromJson(J(R"({"id": "7", "email": "a@b.c", "role": null})"));
    EXPECT_EQ(user.status, "active");
    EXPECT_EQ(show(user.createdAt), nowLocal());
    EXPECT_EQ(keysOf(user.toJson()), (std::vector<std::string>{"id", "email", "status", "created_at", "updated_at"}));
    // The stand-in creation time is not passed off as the account's.
    EXPECT_TRUE(user.toJson().at("created_at").is_null());
    // The null has to survive a second decode too, otherwise the fallback to the current time
    // would be stored as a real date after one restart.
    EXPECT_TRUE(User::fromJson(user.toJson()).toJson().at("created_at").is_null());
}

TEST_F(AccountModels, UserMemberKindsAreChecked)
{
    // The lambdas return just the id because outcome needs something show can print; the wrong
    // member already makes fromJson throw.
    EXPECT_EQ(outcome([] { return User::fromJson(J(R"({"device": "mac"})")).id; }), "TypeError");
    EXPECT_EQ(outcome([] { return User::fromJson(J(R"({"email": 5})")).id; }), "TypeError");
    // Month 13 is text of the right kind with an impossible value, so it gives FormatException
    // where a wrong JSON kind gives TypeError.
    EXPECT_EQ(outcome([] { return User::fromJson(J(R"({"created_at": "2024-13-01T00:00:00"})")).id; }), "FormatException");
    EXPECT_EQ(outcome([] { return User::fromJson(J("[]")).id; }), "TypeError");
}

TEST_F(AccountModels, AuthTokenTakesTextFormOfId)
{
    const AuthToken token = AuthToken::fromJson(J(R"({"id": 42, "token": "t0k"})"));
    EXPECT_EQ(token.toJson(), J(R"({"id": "42", "token": "t0k"})"));
}

TEST_F(AccountModels, DeviceDatesAreServerTimes)
{
    const Device device = Device::fromJson(J(R"({"id": 3, "user_id": 1042, "name": "Mac", "serial": "S1",
        "system": "macos 14.4", "created_at": "2024-05-01T10:00:00", "updated_at": null})"));
    EXPECT_EQ(device.userId, "1042");
    EXPECT_EQ(show(device.createdAt), "2024-05-01T10:00:00.000Z");
    // A null date falls back to the fixed current time, marked UTC here and not local as for a
    // user.
    EXPECT_EQ(show(device.updatedAt), nowUtc());
    EXPECT_EQ(keysOf(device.toJson()),
              (std::vector<std::string>{"id", "user_id", "name", "serial", "system", "created_at", "updated_at"}));
    // Text that carries its own +08:00 offset is refused, not converted to UTC.
    EXPECT_EQ(outcome([] { return Device::fromJson(J(R"({"created_at": "2024-05-01T10:00:00+08:00"})")).id; }),
              "FormatException");
}

struct DeviceListCase {
    const char *data;
    std::string expected; // "<count> limit <limit>" or an error kind
};

TEST_F(AccountModels, DeviceListShapesAndLimits)
{
    // A limit may be a number or integer text: "5" gives 5 and the number 7.9 is cut to 7, but the
    // text "7.9", zero and negatives mean no limit. Missing devices give an empty list, while
    // devices of the wrong kind, or a list element that is not an object, throw.
    const std::vector<DeviceListCase> cases = {
        {R"([{"id": 1}, {"id": 2}])", "2 limit none"},
        {R"({"devices": [], "device_limit": "5"})", "0 limit 5"},
        {R"({"devices": [{"id": 1}], "device_limit": 3, "total": 1})", "1 limit 3"},
        {R"({"device_limit": 7.9})", "0 limit 7"},
        {R"({"device_limit": 0})", "0 limit none"},
        {R"({"device_limit": -1})", "0 limit none"},
        {R"({"device_limit": "abc"})", "0 limit none"},
        {R"({"device_limit": "7.9"})", "0 limit none"},
        {R"({})", "0 limit none"},
        {R"("devices")", "0 limit none"},
        {R"({"devices": {"id": 1}})", "TypeError"},
        {R"([{"id": 1}, 2])", "TypeError"},
    };
    for (const auto &c : cases) {
        // The summary is returned as a QString because show has no overload for std::string.
        const std::string got = outcome([&] {
            const DeviceList list = DeviceList::fromJson(J(c.data));
            return QString::fromStdString(std::to_string(list.devices.size()) + " limit " + show(list.deviceLimit));
        });
        // show puts single quotes around a QString, while an error kind comes back bare, so the
        // quotes are added for the decoded rows alone.
        EXPECT_EQ(got, c.expected == "TypeError" ? c.expected : "'" + c.expected + "'") << c.data;
    }
}

TEST_F(AccountModels, MembershipDecodesUsageAndEncodesInOrder)
{
    const Membership m = Membership::fromJson(J(R"({
      "id": 55, "status": "active", "expired_at": "2030-01-01T00:00:00", "updated_at": "2025-12-01T00:00:00Z",
      "paid": true, "created_at": "2025-01-01",
      "usage": {"month_bytes": 1024, "cap_bytes": 1.5e11, "show_warning": true, "over_quota": false,
                "allowed_countries": ["AU", "JP"], "resets_at": "2026-02-01T00:00:00Z"}})"));
    EXPECT_EQ(m.id, "55");
    // The cap is sent as the real number 1.5e11 and must arrive as a whole count of bytes.
    EXPECT_EQ(m.capBytes, 150000000000);
    EXPECT_EQ(m.allowedCountries, QStringList({"AU", "JP"}));
    // A zone-less expiry is UTC, as every other reader of it takes it.
    EXPECT_EQ(show(m.expiry()), "2030-01-01T00:00:00.000Z");

    const Json map = m.toJson();
    // The created_at of the reply is not carried into the map.
    EXPECT_EQ(keysOf(map), (std::vector<std::string>{"id", "status", "expired_at", "updated_at", "paid", "usage"}));
    EXPECT_EQ(
        keysOf(map.at("usage")),
        (std::vector<std::string>{"month_bytes", "cap_bytes", "show_warning", "over_quota", "allowed_countries", "resets_at"}));
    // The expiry goes out as the text that was sent, without an added Z or milliseconds; its
    // reading as UTC shows up in expiry().
    EXPECT_EQ(map.at("expired_at"), "2030-01-01T00:00:00");
    EXPECT_EQ(Membership::fromJson(map).toJson(), map);
}

TEST_F(AccountModels, MembershipDefaultsAndKinds)
{
    // The expected text lists status, month/cap bytes, the warning and quota flags, countries,
    // reset time and expiry, in that order.
    struct Case {
        const char *data;
        std::string expected;
    };
    // A usage that is not an object is ignored, but a wrong kind inside a usage object throws.
    // Fractional bytes are cut, 7.9 to 7, and an unreadable expiry becomes none instead of an
    // error.
    const std::vector<Case> cases = {
        {R"({})", "inactive 0/0 false false [] '' expiry none"},
        {R"({"usage": [1, 2]})", "inactive 0/0 false false [] '' expiry none"},
        {R"({"status": "active", "usage": {"month_bytes": 7.9}})", "active 7/0 false false [] '' expiry none"},
        {R"({"expired_at": "soon"})", "inactive 0/0 false false [] '' expiry none"},
        {R"({"status": 1})", "TypeError"},
        {R"({"usage": {"cap_bytes": "big"}})", "TypeError"},
        {R"({"paid": "yes"})", "TypeError"},
    };
    for (const auto &c : cases) {
        const std::string got = outcome([&] {
            const Membership m = Membership::fromJson(J(c.data));
            return QString::fromStdString(m.status.toStdString() + " " + std::to_string(m.monthBytes) + "/"
                                          + std::to_string(m.capBytes) + " " + show(m.showWarning) + " " + show(m.overQuota) + " "
                                          + show(m.allowedCountries) + " " + show(m.resetsAt) + " expiry " + show(m.expiry()));
        });
        EXPECT_EQ(got, c.expected == "TypeError" ? c.expected : "'" + c.expected + "'") << c.data;
    }
}

TEST_F(AccountModels, ConnectionConfigIsTheConfigText)
{
    // The text is handed on exactly as sent, with no decoding. A null config gives empty text,
    // whereas a number is refused.
    EXPECT_EQ(parseConnectionConfig(J(R"({"config": "eyJvdXRib3VuZHMiOltdfQ=="})")), "eyJvdXRib3VuZHMiOltdfQ==");
    EXPECT_EQ(parseConnectionConfig(J(R"({"config": null})")), "");
    EXPECT_EQ(outcome([] { return parseConnectionConfig(J(R"({"config": 5})")); }), "TypeError");
}

} // namespace
} // namespace tv::testing
