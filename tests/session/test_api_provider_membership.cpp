// Membership, quota and the connection configuration of the holder.
#include "test_api_provider_fixture.h"
#include "session/membership_holder.h"

#include <ctime>

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

using ApiProviderMembership = ApiProviderTest;

namespace {
// The configuration of the first fixture account, which is the one loginMember signs in as. The
// tests compare it with "stored-config" to tell a backend answer from the stored copy.
QString memberConfig() { return QString::fromStdString(fakeBackendFixtures()["accounts"][0]["config"].get<std::string>()); }
} // namespace

// Failures that say nothing about the membership (503, 429, no connection) must keep it, while a
// 404 from the backend drops it. The 404 case has to stay last, because the cases share one holder
// and the others expect a membership to be there.
TEST_F(ApiProviderMembership, OnlyAnAuthoritativeAnswerClearsTheMembership)
{
    ASSERT_TRUE(loginMember());
    ASSERT_TRUE(provider->membershipHolder().isMember());
    struct Case {
        const char *name;
        // Held as a function so that each failure is set up only when its turn comes, not while
        // the table is built.
        std::function<void()> arrange;
        bool kept;
    };
    // Saved because the "unreachable" case points the client elsewhere. The loop puts it back
    // after every case; otherwise the 404 of the next one would never be received.
    const QString base = backend.baseUrl();
    const Case cases[] = {
        {"server error", [&] { backend.failRoute("GET", "/member", 503); }, true},
        {"rate limited", [&] { backend.failRoute("GET", "/member", 429); }, true},
        {"unreachable", [&] { client().networkManager().setBaseUrlForTesting(QStringLiteral("https://127.0.0.1:1/v1")); }, true},
        {"no membership",
         [&] {
             backend.failRoute("GET", "/member", 404, Json{{"code", 404}, {"message", "No membership"}});
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        awaitTask(provider->membershipHolder().refreshMembership());
        backend.clearKnobs();
        client().networkManager().setBaseUrlForTesting(base);
        // The holder's value, isMember and the stored copy must agree, so a cleared membership
        // cannot come back from the store.
        EXPECT_EQ(provider->membershipHolder().membership().has_value(), c.kept);
        EXPECT_EQ(provider->membershipHolder().isMember(), c.kept);
        EXPECT_EQ(store->hasCachedMembership(), c.kept);
        EXPECT_FALSE(provider->membershipHolder().isRefreshingMembership());
    }
}

// The process is put into a zone nine hours ahead of UTC, so an expiry wrongly read as local time
// would differ by nine hours.
TEST_F(ApiProviderMembership, ZonelessExpiryIsUtc)
{
    // TZ belongs to the whole process, so the old value is kept and restored at the end for the
    // tests that run after this one.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Asia/Tokyo");
    // The C library picks up a changed TZ reliably only after tzset, hence a call here and another
    // after the restore.
    tzset();
    useVirtualClock();
    ASSERT_TRUE(loginPilot()); // its expiry "2030-01-01T00:00:00" carries no zone
    ASSERT_TRUE(provider->membershipHolder().membershipExpiry().has_value());
    EXPECT_EQ(provider->membershipHolder().membershipExpiry()->millisSinceEpoch(),
              Instant::parseIso8601("2030-01-01T00:00:00Z").millisSinceEpoch());
    // Nine hours before the expiry in UTC, already after it in Tokyo's local reading.
    clock.setWallTime(Instant::parseIso8601("2029-12-31T16:00:00Z"));
    // Read as Tokyo time the expiry would be 2029-12-31T15:00:00Z, an hour before the clock's
    // 16:00:00Z, and the membership would already count as expired.
    EXPECT_FALSE(provider->membershipHolder().isMembershipExpired());
    clock.setWallTime(Instant::parseIso8601("2030-01-01T00:00:01Z"));
    EXPECT_TRUE(provider->membershipHolder().isMembershipExpired());
    // qgetenv gives an empty value for a variable that was not set, so empty is restored by
    // removing TZ.
    if (oldTz.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

TEST_F(ApiProviderMembership, ConnectionConfigFromTheStoredCopyUntilItIsStale)
{
    useVirtualClock();
    ASSERT_TRUE(loginMember());
    // The text differs from the one the backend sends, so each answer below shows which source it
    // came from.
    store->saveConnectionConfig(QStringLiteral("stored-config"));
    const int before = backend.requestCount("POST", "/member");

    // Fresh: the stored copy, no request.
    EXPECT_EQ(awaitTask(provider->membershipHolder().getConnectionConfig()), QStringLiteral("stored-config"));
    EXPECT_EQ(backend.requestCount("POST", "/member"), before);

    // A day and a second later the backend is asked; when it fails, the stale copy still answers.
    clock.setWallTime(clock.now().addMillis(86'401'000));
    backend.failRoute("POST", "/member", 503);
    EXPECT_EQ(awaitTask(provider->membershipHolder().getConnectionConfig()), QStringLiteral("stored-config"));
    // Only a rise is checked, so the number of attempts made on a failing route is left open.
    EXPECT_GT(backend.requestCount("POST", "/member"), before);
    backend.clearKnobs();

    // When it answers, the new text is stored and handed out.
    EXPECT_EQ(awaitTask(provider->membershipHolder().getConnectionConfig()), memberConfig());
    // The returned text, the stored copy and the signed-in user's "encoded_config" must all carry
    // the new configuration.
    EXPECT_EQ(store->encodedConfig(), memberConfig());
    EXPECT_EQ(str(*service->user(), "encoded_config"), memberConfig());
}

// Going over quota makes the configuration outdated, but it is not replaced under a running
// tunnel. The stale flag carries the need for a refresh over to the first request after the stop.
TEST_F(ApiProviderMembership, OverQuotaWhileTheTunnelRunsMarksTheConfigStale)
{
    ASSERT_TRUE(loginMember());
    store->saveConnectionConfig(QStringLiteral("stored-config"));
    Json membership = fakeBackendFixtures()["accounts"][0]["membership"];
    membership["usage"]["over_quota"] = true;
    membership["usage"]["allowed_countries"] = Json::array({"AU", "US"});

    // The state is set before applyMembership, which looks at the tunnel when it meets the
    // over-quota change.
    tunnel->state = QStringLiteral("STARTED");
    const int before = backend.requestCount("POST", "/member");
    awaitTask(provider->membershipHolder().applyMembership(membership));
    EXPECT_TRUE(provider->membershipHolder().configStale());
    EXPECT_TRUE(log.contains(QStringLiteral("[ApiProvider] over-quota config refresh skipped: tunnel is STARTED")));
    // While the tunnel runs the stored copy still serves.
    EXPECT_EQ(awaitTask(provider->membershipHolder().getConnectionConfig()), QStringLiteral("stored-config"));

    // Once it is down the fresh stored copy is not used.
    tunnel->state = QStringLiteral("STOPPED");
    // The stored copy was saved moments ago and would pass by age alone; the stale flag overrides
    // that. The one request made clears the flag, and the count shows that none was sent while the
    // tunnel ran.
    EXPECT_EQ(awaitTask(provider->membershipHolder().getConnectionConfig()), memberConfig());
    EXPECT_FALSE(provider->membershipHolder().configStale());
    EXPECT_EQ(backend.requestCount("POST", "/member"), before + 1);

    // Quota rules: outside the allowed list is barred, an allowed or empty country is not.
    EXPECT_TRUE(provider->membershipHolder().isCountryRestricted(QStringLiteral("JP")));
    EXPECT_FALSE(provider->membershipHolder().isCountryRestricted(QStringLiteral("AU")));
    EXPECT_FALSE(provider->membershipHolder().isCountryRestricted(QString()));
}

// The refresh belongs to the change from under to over quota, so applying the same over-quota
// membership again must not send another request.
TEST_F(ApiProviderMembership, OverQuotaWithTheTunnelDownRefreshesTheConfigOnce)
{
    ASSERT_TRUE(loginMember());
    Json membership = fakeBackendFixtures()["accounts"][0]["membership"];
    membership["usage"]["over_quota"] = true;
    const int before = backend.requestCount("POST", "/member");
    awaitTask(provider->membershipHolder().applyMembership(membership));
    // The request is polled for, so the test does not depend on it having been sent by the time
    // applyMembership returns.
    ASSERT_TRUE(waitUntil([&] { return backend.requestCount("POST", "/member") == before + 1; }));
    awaitTask(provider->membershipHolder().applyMembership(membership)); // still over: no new transition
    // A wrongly started second request gets a chance to show up before the count is checked.
    drainEvents();
    EXPECT_EQ(backend.requestCount("POST", "/member"), before + 1);
    EXPECT_FALSE(provider->membershipHolder().configStale());
}

TEST_F(ApiProviderMembership, CachedMembershipRestoresAtAttach)
{
    ASSERT_TRUE(loginMember());
    ASSERT_TRUE(store->hasCachedMembership());
    // A second holder on the same store (a new root view) shows the stored membership at once.
    ApiProvider second(*service);
    // Nothing is awaited between attaching and the checks, so the stored membership has to be in
    // place when attachLocalStore returns.
    second.attachLocalStore(store.get());
    ASSERT_TRUE(second.membershipHolder().membership().has_value());
    EXPECT_EQ(second.membershipHolder().membership()->value("status", std::string()), "active");
    EXPECT_EQ(second.membershipHolder().capGigabytes(), 107);
}

// What is shown and what is stored must be the same map in both directions, including null members
// and ones the code has no use for.
TEST_F(ApiProviderMembership, TheStoredCopyIsTheMapShownAndIsShownWholeWhenRestored)
{
    ASSERT_TRUE(loginMember());
    ASSERT_TRUE(provider->membershipHolder().membership().has_value());
    const Json shown = *provider->membershipHolder().membership();
    ASSERT_TRUE(store->cachedMembership().has_value());
    EXPECT_EQ(store->cachedMembership()->dump(), shown.dump());
    EXPECT_EQ(shown["id"], "m-100");
    EXPECT_TRUE(shown["created_at"].is_null());

    // A copy of an earlier run keeps members the membership does not read; the stored expiry wins.
    store->saveMembership(Json{{"plan", "monthly"}, {"status_label", "Gold"}, {"expired_at", "2031-01-01T00:00:00Z"}});
    ApiProvider second(*service);
    second.attachLocalStore(store.get());
    ASSERT_TRUE(second.membershipHolder().membership().has_value());
    // The text comparison proves that the restore adds no members, drops none and keeps their
    // order.
    EXPECT_EQ(second.membershipHolder().membership()->dump(),
              R"({"plan":"monthly","status_label":"Gold","expired_at":"2031-01-01T00:00:00Z"})");
    EXPECT_EQ(toVariant(second.membershipHolder().membership().value_or(Json())).toMap().value("status_label"), QVariant("Gold"));
}

TEST_F(ApiProviderMembership, ATimedOutRefreshKeepsTheMembership)
{
    useVirtualClock();
    ASSERT_TRUE(loginMember());
    ASSERT_TRUE(provider->membershipHolder().isMember());
    backend.hangRoute("GET", "/member");
    // The task is held and not awaited, so the refreshing flag can be seen while the request
    // hangs.
    auto refresh = provider->membershipHolder().refreshMembership();
    EXPECT_TRUE(provider->membershipHolder().isRefreshingMembership());
    clock.advance(30s);
    // Advancing the clock makes the timeout due, but the task finishes through the event loop, so
    // its end is waited for.
    ASSERT_TRUE(waitUntil([&] { return refresh.isReady(); }));
    EXPECT_FALSE(provider->membershipHolder().isRefreshingMembership());
    EXPECT_TRUE(provider->membershipHolder().membership().has_value());
    EXPECT_TRUE(provider->membershipHolder().isMember());
    EXPECT_TRUE(store->hasCachedMembership());
    // The request runs on after the refresh gave up; it ends before the clock goes.
    backend.clearRoute("GET", "/member");
    // The advance sits inside the polled condition so that timers armed after an earlier step run
    // out too; a single advance would miss them.
    EXPECT_TRUE(waitUntil([&] {
        clock.advance(30s);
        return clock.pendingTimers() == 0;
    }));
}
