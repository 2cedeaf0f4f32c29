// Signing in over another account (a guest or a member) without logging out: every screen's data
// is the new account's, right after the sign-in, when its own reads fail, and once they answer.
#include "test_api_provider_fixture.h"

#include <functional>

#include "backend/api_result.h"
#include "core/async.h"
#include "session/account_state.h"
#include "session/wallet_holder.h"
#include "session/notices_holder.h"
#include "session/membership_holder.h"
#include "session/devices_orders_holder.h"
#include "session/catalogue_holder.h"
#include "testkit/account_pieces.h"
#include "testkit/held_secrets.h"

using namespace tv;
using namespace tv::test;

namespace {

// The helper fixes the order of the race for the tests below: request held, session taken over,
// reply released. It returns an AssertionResult instead of asserting itself, so the caller's
// ASSERT_TRUE stops the test and tells which step failed.
class ApiProviderSwitch : public ApiProviderTest {
protected:
    // Sends `read` with its request held, lets `signIn` take the session over meanwhile, and
    // only then lets the reply come.
    ::testing::AssertionResult readAcrossASignIn(const QByteArray &method, const char *path,
                                                 const std::function<QCoro::Task<void>()> &read,
                                                 const std::function<bool()> &signIn)
    {
        // The hold has to be in place before the read starts, or the reply could arrive before the
        // sign-in.
        backend.holdRoute(method, QString::fromLatin1(path));
        // The task is kept, not awaited: awaiting it here would block on the held reply.
        auto late = read();
        // The request must have reached the server before the session changes; otherwise it could
        // go out with the new account's token and test nothing.
        if (!backend.server().waitForHeld(1))
            return ::testing::AssertionFailure() << "the read was not sent";
        // The sign-in loads account data and may use this same path, so new requests must pass.
        // The request already held stays held until releaseAll().
        backend.clearRoute(method, QString::fromLatin1(path));
        if (!signIn())
            return ::testing::AssertionFailure() << "the sign-in over it failed";
        backend.server().releaseAll();
        // Waiting for the read to finish, then draining, ensures its reply has been handled before
        // the caller looks at the screen.
        awaitTask(std::move(late));
        drainEvents();
        return ::testing::AssertionSuccess();
    }
};

// One screen's data as the holder (and, for tickets, the store) shows it.
struct Screen {
    const char *name;
    // Runs the read to its end, whether it succeeds or fails, so `shown` can be called straight
    // after.
    std::function<void(ApiProvider &, LocalStore &)> load;
    // Flattens what is displayed into one string, so that screens of quite different types can be
    // compared with == and kept in a map. It takes const references and sends nothing.
    std::function<std::string(const ApiProvider &, const LocalStore &)> shown;
};

std::string dump(const Json &json) { return json.dump(); }

const std::vector<Screen> &screens()
{
    // The order counts: the referral read sets the depth that the downline read, in the
    // commissions row, asks for.
    static const std::vector<Screen> all{
        {"referral", [](ApiProvider &p, LocalStore &) { awaitTask(p.walletHolder().loadReferralCode()); },
         [](const ApiProvider &p, const LocalStore &) {
             // With no account this gives "/1": an empty code and tier 1.
             return p.walletHolder().referralCode().toStdString() + "/" + std::to_string(p.walletHolder().referralTier());
         }},
        {"commissions",
         [](ApiProvider &p, LocalStore &) {
             awaitTask(p.walletHolder().loadCommissions(false));
             awaitTask(p.walletHolder().loadDownline());
         },
         [](const ApiProvider &p, const LocalStore &) {
             return dump(p.walletHolder().commissionStats()) + dump(p.walletHolder().commissionHistory())
                 + dump(p.walletHolder().downline());
         }},
        {"wallet", [](ApiProvider &p, LocalStore &) { awaitTask(p.walletHolder().loadWallet()); },
         [](const ApiProvider &p, const LocalStore &) {
             // The slashes keep neighbouring numbers apart: 1 and 23 give "1/23", 12 and 3 give
             // "12/3", where plain joining would make both "123".
             return std::to_string(p.walletHolder().balance()) + "/" + std::to_string(p.walletHolder().availableBalance()) + "/"
                 + std::to_string(p.walletHolder().clearingBalance()) + "/" + p.walletHolder().walletId().toStdString()
                 + dump(p.walletHolder().walletTransactions());
         }},
        {"bonuses", [](ApiProvider &p, LocalStore &) { awaitTask(p.catalogueHolder().loadBonuses(true)); },
         [](const ApiProvider &p, const LocalStore &) { return dump(p.catalogueHolder().bonuses()); }},
        {"devices", [](ApiProvider &p, LocalStore &) { awaitTask(p.devicesOrdersHolder().loadDevices()); },
         [](const ApiProvider &p, const LocalStore &) {
             // The limit is part of the string, so a limit left over from another account shows up
             // even when the device lists are equal.
             return dump(devicesJson(p.devicesOrdersHolder().devices())) + std::to_string(p.devicesOrdersHolder().deviceLimit());
         }},
        {"orders", [](ApiProvider &p, LocalStore &) { awaitTask(p.devicesOrdersHolder().loadOrders()); },
         [](const ApiProvider &p, const LocalStore &) { return dump(ordersJson(p.devicesOrdersHolder().orders())); }},
        {"notices", [](ApiProvider &p, LocalStore &) { awaitTask(p.noticesHolder().loadNotices()); },
         [](const ApiProvider &p, const LocalStore &) {
             return dump(p.noticesHolder().notices()) + std::to_string(p.noticesHolder().unreadNoticeCount());
         }},
        {"tickets",
         // As the support screen does: the fresh list goes to the store's cache, a failure keeps it.
         [](ApiProvider &p, LocalStore &s) {
             const ApiResult<Json> list = awaitTask(p.noticesHolder().loadSupportTicketList());
             if (list.isSuccess())
                 s.saveSupportTickets(*list.value());
         },
         [](const ApiProvider &, const LocalStore &s) {
             // "none" tells a missing cache from a cached empty list, which dumps as "[]".
             return s.cachedSupportTickets() ? dump(*s.cachedSupportTickets()) : std::string("none");
         }},
    };
    return all;
}

} // namespace

TEST_F(ApiProviderSwitch, SigningInOverAnotherAccountShowsOnlyTheNewAccountsData)
{
    // The second member gets data of its own, so nothing of it can pass for the first's.
    Json &pilot = *backend.account(QString::fromUtf8(FakeBackend::kUsername));
    // `pilot` refers to the backend's own record, so these entries are what the pilot's later
    // reads return.
    pilot["notices"] = Json::array({Json{{"id", "n-p1"},
                                         {"title", "Pilot news"},
                                         {"content", "Only for the pilot."},
                                         {"status", "published"},
                                         {"created_at", "2024-05-02T00:00:00Z"},
                                         {"is_read", false}}});
    pilot["tickets"] = Json::array({Json{{"id", 81},
                                         {"user_id", "u-300"},
                                         {"subject", "Pilot ticket"},
                                         {"content", "Hello."},
                                         {"status", "open"},
                                         {"responses", Json::array()},
                                         {"created_at", "2024-05-04T09:00:00"},
                                         {"updated_at", "2024-05-04T09:00:00"}}});

    // The screens before any sign-in. A screen of the first account that looks the same as this
    // baseline holds nothing recognisable, and the comparisons below skip it.
    std::map<std::string, std::string> empty;
    for (const Screen &screen : screens())
        empty[screen.name] = screen.shown(*provider, *store);
    // Each screen is recorded right after its own load, and events are drained once at the end, so
    // the next step starts with nothing pending.
    const auto showAll = [&] {
        std::map<std::string, std::string> out;
        for (const Screen &screen : screens()) {
            screen.load(*provider, *store);
            out[screen.name] = screen.shown(*provider, *store);
        }
        drainEvents();
        return out;
    };

    struct Case {
        const char *name;
        std::function<bool()> signInFirst;
        std::function<bool()> signInSecond;
    };
    // The lambdas capture by reference and run later, inside the loop. The second sign-in of a
    // case runs twice: once alone to record its screens, once over the first account.
    const std::vector<Case> cases{
        {"guest -> member", [&] { return awaitTask(provider->createGuestAccountSilently()); }, [&] { return loginMember(); }},
        {"member -> member", [&] { return loginMember(); }, [&] { return loginPilot(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // What the second account's screens show in a session of its own.
        ASSERT_TRUE(c.signInSecond());
        const auto own = showAll();
        // The id is copied now because the logout below drops the user map; it identifies the
        // second account after the switch.
        const QString ownUser = QString::fromStdString(provider->user()->value("id", std::string()));
        awaitTask(provider->logout(true));
        drainEvents();

        ASSERT_TRUE(c.signInFirst());
        drainEvents();
        const auto first = showAll();

        // There is deliberately no logout before this: the sign-in itself has to clear what the
        // first account left.
        ASSERT_TRUE(c.signInSecond());
        // Shown and stored: the second account.
        EXPECT_EQ(QString::fromStdString(provider->user()->value("id", std::string())), ownUser);
        // The secret store and the stored user map must follow the switch as well, or the next
        // start would restore the first account.
        EXPECT_EQ(awaitTask(secrets->readToken()), service->token());
        EXPECT_TRUE(prefs->getString(prefkeys::currentUser).value_or(QString()).contains(ownUser));
        for (const Screen &screen : screens()) {
            SCOPED_TRACE(screen.name);
            // For a screen the first account never filled, "differs from the first" could fail
            // although nothing leaked, because an empty screen equals an empty screen.
            if (first.at(screen.name) != empty.at(screen.name)) {
                EXPECT_NE(screen.shown(*provider, *store), first.at(screen.name)) << "right after the sign-in";
            }
        }

        // Its own reads fail: nothing of the first account stands in for them.
        for (const auto &[method, path] : screenReads())
            backend.failRoute(method, path, 503);
        for (const Screen &screen : screens()) {
            SCOPED_TRACE(screen.name);
            // The tickets row saves on success alone, so a failed load leaves the cache as it was.
            // The first account's list must therefore already be gone.
            screen.load(*provider, *store);
            if (first.at(screen.name) != empty.at(screen.name)) {
                EXPECT_NE(screen.shown(*provider, *store), first.at(screen.name)) << "with its own reads failing";
            }
        }
        // The failures have to be lifted before showAll(), which needs real replies.
        backend.clearKnobs();

        // Once they answer, the screens show what the second account shows on its own.
        const auto after = showAll();
        for (const Screen &screen : screens()) {
            SCOPED_TRACE(screen.name);
            // Equality with the separate session is stricter than differing from the first
            // account: it also catches a mixture of both accounts' data.
            EXPECT_EQ(after.at(screen.name), own.at(screen.name));
        }
        awaitTask(provider->logout(true));
        drainEvents();
    }
}

TEST_F(ApiProviderSwitch, AReadForThePreviousAccountThatEndsAfterTheSwitchIsDropped)
{
    struct Read {
        const char *screen;
        QByteArray method;
        const char *path;
        // Captureless lambdas fit plain function pointers. The task is returned unawaited, so the
        // helper can hold its request.
        QCoro::Task<void> (*start)(ApiProvider &);
        // What only the guest's reply holds ("" when nothing tells it from the member's).
        std::string (*guestMarker)(const Json &guest);
    };
    // Commissions, devices and orders have no marker; those rows rest on the final comparison with
    // the member's own screen.
    const Read reads[] = {
        {"referral", "GET", "/affiliate", [](ApiProvider &p) { return p.walletHolder().loadReferralCode(); },
         [](const Json &g) { return g["referral_code"].value("code", std::string()); }},
        {"commissions", "GET", "/commission", [](ApiProvider &p) { return p.walletHolder().loadCommissions(false); },
         [](const Json &) { return std::string(); }},
        {"wallet", "GET", "/wallet", [](ApiProvider &p) { return p.walletHolder().loadWallet(); },
         [](const Json &g) { return g["balance"].value("id", std::string()); }},
        {"devices", "POST", "/device", [](ApiProvider &p) { return p.devicesOrdersHolder().loadDevices(); },
         [](const Json &) { return std::string(); }},
        {"orders", "GET", "/order", [](ApiProvider &p) { return p.devicesOrdersHolder().loadOrders(); },
         [](const Json &) { return std::string(); }},
        {"notices", "GET", "/notices",
         [](ApiProvider &p) -> QCoro::Task<void> {
             // The coroutine awaits the load and discards its result, which gives this row the
             // same Task<void> signature as the others.
             auto load = p.noticesHolder().loadNotices();
             co_await load;
         },
         [](const Json &g) { return g["notices"].empty() ? std::string() : g["notices"][0].value("title", std::string()); }},
    };
    // Guests get a notice of their own, so it cannot pass for the member's.
    backend.state()["new_account"]["notices"] = Json::array({Json{{"id", "n-g1"},
                                                                  {"title", "Guest only notice"},
                                                                  {"content", "For the guest."},
                                                                  {"status", "published"},
                                                                  {"created_at", "2024-05-05T00:00:00Z"},
                                                                  {"is_read", false}}});
    const auto screenNamed = [](const char *name) -> const Screen & {
        // Names are compared as std::string because == on two char pointers would compare
        // addresses.
        for (const Screen &screen : screens())
            if (std::string(screen.name) == name)
                return screen;
        // A row naming an unknown screen stops the test with that name instead of being skipped.
        throw std::runtime_error(name);
    };
    for (const Read &read : reads) {
        SCOPED_TRACE(read.screen);
        const Screen &screen = screenNamed(read.screen);
        // The member's own screen, in a session of its own.
        ASSERT_TRUE(loginMember());
        screen.load(*provider, *store);
        // This is the reference for the end of the pass, taken in a session in which no guest was
        // involved.
        const std::string own = screen.shown(*provider, *store);
        awaitTask(provider->logout(true));
        drainEvents();

        // The guest's read is on its way when the member signs in over it.
        ASSERT_TRUE(awaitTask(provider->createGuestAccountSilently()));
        drainEvents();
        // A notices read may still be running from the guest's sign-in. It has to finish first, so
        // that the request held below is the one this test starts.
        ASSERT_TRUE(waitUntil([&] { return !provider->noticesHolder().isLoadingNotices(); }));
        // The guest's identity is created by the backend, so the test finds the record through the
        // session's token.
        const Json *guest = backend.accountForToken(*service->token());
        ASSERT_TRUE(guest);
        // Copied into a string before the member signs in, so the later check does not depend on
        // the guest's record or session.
        const std::string marker = read.guestMarker(*guest);
        ASSERT_TRUE(readAcrossASignIn(
            read.method, read.path, [&] { return read.start(*provider); }, [&] { return loginMember(); }));
        // Searching for an empty string finds it at position 0, never npos, so a row without a
        // marker would fail here for no reason.
        if (!marker.empty()) {
            EXPECT_EQ(screen.shown(*provider, *store).find(marker), std::string::npos) << marker;
        }

        screen.load(*provider, *store);
        // The late reply must not disturb the member's next load either: the screen ends exactly
        // as it did without a guest.
        EXPECT_EQ(screen.shown(*provider, *store), own);
        awaitTask(provider->logout(true));
        drainEvents();
    }
}

TEST_F(ApiProviderSwitch, AMembershipConfigCatalogueOrTicketReplyOfThePreviousAccountIsDropped)
{
    const auto userEntry = [](const ApiProvider &p, const char *key) {
        // "no user" stands for a missing user map, while a map without the key gives "null", so
        // the two states stay distinct.
        return p.user() ? p.user()->value(key, Json(nullptr)).dump() : std::string("no user");
    };
    const auto orNone = [](const std::optional<Json> &json) { return json ? json->dump() : std::string("none"); };
    struct Read {
        const char *name;
        QByteArray method;
        const char *path;
        // What the first account sends (held), and what a screen of the second one runs.
        std::function<QCoro::Task<void>(ApiProvider &, LocalStore &)> send;
        // Kept apart from `send` because the shop row differs: it sends with loadProducts(true)
        // and loads with loadProducts(false).
        std::function<QCoro::Task<void>(ApiProvider &, LocalStore &)> load;
        std::function<std::string(const ApiProvider &, const LocalStore &)> shown;
    };
    const auto refreshMembership = [](ApiProvider &p, LocalStore &) { return p.membershipHolder().refreshMembership(); };
    const auto refreshConfig = [](ApiProvider &p, LocalStore &) -> QCoro::Task<void> {
        auto refresh = p.membershipHolder().refreshConnectionConfig();
        co_await refresh;
    };
    const auto tickets = [](ApiProvider &p, LocalStore &s) -> QCoro::Task<void> {
        auto load = p.noticesHolder().loadSupportTicketList();
        const ApiResult<Json> list = co_await load;
        if (list.isSuccess())
            s.saveSupportTickets(*list.value());
    };
    const Read reads[] = {
        {"membership", "GET", "/member", refreshMembership, refreshMembership,
         [&](const ApiProvider &p, const LocalStore &s) {
             // A membership reply can land in four places: the holder, the stored copy and two
             // entries of the user map. Joining them makes a stale value in one of them enough to
             // fail.
             return orNone(p.membershipHolder().membership()) + orNone(s.cachedMembership()) + userEntry(p, "expired_at")
                 + userEntry(p, "is_membership");
         }},
        {"connection config", "POST", "/member", refreshConfig, refreshConfig,
         [&](const ApiProvider &p, const LocalStore &s) {
             // The configuration is kept both in the store and in the user map, so both copies are
             // compared.
             return s.encodedConfig().value_or(QString()).toStdString() + "/" + userEntry(p, "encoded_config");
         }},
        {"bonuses", "GET", "/bonus", [](ApiProvider &p, LocalStore &) { return p.catalogueHolder().loadBonuses(true); },
         [](ApiProvider &p, LocalStore &) { return p.catalogueHolder().loadBonuses(true); },
         [](const ApiProvider &p, const LocalStore &) { return dump(p.catalogueHolder().bonuses()); }},
        // The shop's load: a reply dropped must not count as this account's load either.
        {"shop", "GET", "/bonus", [](ApiProvider &p, LocalStore &) { return p.catalogueHolder().loadProducts(true); },
         [](ApiProvider &p, LocalStore &) { return p.catalogueHolder().loadProducts(false); },
         [&](const ApiProvider &p, const LocalStore &s) {
             // If the dropped reply counted as a load, the following loadProducts(false) could be
             // skipped, and the bonuses or the number of products would fall short of the pilot's
             // own screen.
             return dump(p.catalogueHolder().bonuses()) + orNone(s.cachedBonuses()) + "/"
                 + std::to_string(p.catalogueHolder().products().size());
         }},
        {"tickets", "GET", "/ticket", tickets, tickets,
         [&](const ApiProvider &, const LocalStore &s) { return orNone(s.cachedSupportTickets()); }},
    };
    for (const Read &read : reads) {
        SCOPED_TRACE(read.name);
        // The second account's own screen, in a session of its own.
        ASSERT_TRUE(loginPilot());
        awaitTask(read.load(*provider, *store));
        const std::string own = read.shown(*provider, *store);
        awaitTask(provider->logout(true));
        drainEvents();

        // The first account's read is on its way when the second signs in over it.
        ASSERT_TRUE(loginMember());
        // The member's screen is loaded in full before the race, so `first` is what the screen
        // would show if the held reply, which repeats the same read, were kept.
        awaitTask(read.load(*provider, *store));
        const std::string first = read.shown(*provider, *store);
        // If both accounts showed the same, a kept reply could not be told from the right one, so
        // the row would prove nothing.
        ASSERT_NE(first, own) << "the accounts must differ here";
        ASSERT_TRUE(readAcrossASignIn(
            read.method, read.path, [&] { return read.send(*provider, *store); }, [&] { return loginPilot(); }));
        // Checked before the pilot loads anything itself, since that load would overwrite a
        // wrongly kept reply.
        EXPECT_NE(read.shown(*provider, *store), first) << "the first account's reply was kept";

        awaitTask(read.load(*provider, *store));
        drainEvents();
        EXPECT_EQ(read.shown(*provider, *store), own);
        awaitTask(provider->logout(true));
        drainEvents();
    }
}

// While the start still reads the stored sign-in, what it restored (the devices, the bonus status,
// the stored copies) is the stored account's: another account that signs in or registers
// meanwhile finds none of it, shown or stored, also while its own reads fail, and the stored
// sign-in's late answer brings none of it back.
TEST_F(ApiProviderSwitch, AnotherAccountDuringTheStoredSignInsReadFindsNothingOfTheStoredOne)
{
    // The pieces come from a call without arguments, so the same lambda serves before and after
    // the provider and the store are rebuilt below.
    const auto shownNow = [] { return shownAccountPieces(); };
    struct Case {
        const char *name;
        // The user name the provider must show at the end, after the stored sign-in has answered.
        const char *account;
        std::function<bool()> signIn;
    };
    const std::vector<Case> cases{
        {"sign-in", FakeBackend::kUsername, [&] { return loginPilot(); }},
        {"registration", "heldpilot7",
         [&] {
             // This registers with a user name and password alone: no address, and therefore no
             // code sent beforehand.
             const bool ok = awaitTask(provider->registerAccount(std::nullopt, QStringLiteral("Secret-123"), std::nullopt,
                                                                 std::nullopt, QStringLiteral("heldpilot7")));
             drainEvents();
             return ok;
         }},
    };
    // Taken before any sign-in; it separates pieces that hold something from those that are merely
    // at their default.
    const auto empty = shownNow();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The member's run: signed in, its screens loaded and stored.
        ASSERT_TRUE(loginMember());
        for (const Screen &screen : screens())
            screen.load(*provider, *store);
        drainEvents();
        const auto member = shownNow();
        // Copied out because the service that holds it is replaced below.
        const QString memberToken = *service->token();

        // The next start, with the stored sign-in's read still open.
        provider.reset();
        store.reset();
        auto held = std::make_shared<HeldSecrets>();
        // The token goes in before the service starts using this store. Reading it back stays open
        // until `answer` is completed further down.
        awaitTask(held->writeToken(memberToken));
        // The same file is opened again, so the new store sees what the member's run wrote.
        prefs = std::shared_ptr<PreferencesStore>(awaitTask(PreferencesStore::open(dir.filePath("prefs.ini"))));
        service = std::make_unique<ApiService>(client());
        // The held secrets are attached before the holders are made, so the stored sign-in is
        // looked up there and waits.
        service->setSecrets(held);
        initStorage();
        makeHolders();
        drainEvents();
        std::set<std::string> restored;
        // A piece counts as restored when it holds something and equals what the member's run
        // showed. The later checks are limited to these, since the others could match by being
        // empty.
        for (const auto &[piece, shown] : shownNow())
            if (shown != empty.at(piece) && shown == member.at(piece))
                restored.insert(piece);
        // With an empty set the loops below would pass without checking anything, so at least
        // these two pieces must have come back.
        ASSERT_TRUE(restored.count("devices") && restored.count("bonus status")) << "the start restored the member's lists";

        // The new account's reads fail from the start, so leftovers cannot be hidden by fresh
        // data.
        for (const auto &[method, path] : screenReads())
            backend.failRoute(method, path, 503);
        ASSERT_TRUE(c.signIn());
        for (const Screen &screen : screens())
            screen.load(*provider, *store);
        drainEvents();
        const auto after = shownNow();
        for (const std::string &piece : restored)
            EXPECT_NE(after.at(piece), member.at(piece)) << piece << " of the stored account under another";
        // This searches the raw text of the preferences, so it finds a copy under whatever key it
        // was stored.
        EXPECT_FALSE(prefsFile().contains(FakeBackend::kMemberDeviceSerial)) << "the member's devices stored under another";
        backend.clearKnobs();

        // Now the stored sign-in's read answers, with the member's token, although another account
        // already holds the session.
        held->answer.complete();
        drainEvents();
        // Without a user this compares an empty string and fails, so losing the new session counts
        // as an error too.
        EXPECT_EQ(QString::fromStdString(provider->user() ? provider->user()->value("username", std::string()) : ""),
                  QString::fromLatin1(c.account));
        for (const auto &[piece, shown] : shownNow())
            if (restored.count(piece))
                EXPECT_NE(shown, member.at(piece)) << piece << " after the stored sign-in's answer";
        awaitTask(provider->logout(true));
        drainEvents();
        // The registration case creates an account on the backend; the reset gives the next pass
        // the original data again.
        backend.resetState();
    }
}
