// The window of a sign-in over a signed-in member: while the new account's profile is read, the
// session is still the member's. Every account read sent then goes out with the member's token
// and lands in the member's screens and stored copies; a sign-in that fails leaves exactly that,
// one that succeeds leaves nothing of the member. Sign-in, registration and reset alike. The rows
// are the declared pieces of account state (session/account_state.h), so a piece declared later
// is checked here without a change.
#include "test_api_provider_fixture.h"

#include <functional>

#include "backend/api_result.h"
#include "session/account_state.h"
#include "testkit/account_pieces.h"
#include "session/wallet_holder.h"
#include "session/notices_holder.h"
#include "session/membership_holder.h"
#include "session/devices_orders_holder.h"
#include "session/catalogue_holder.h"

using namespace tv;
using namespace tv::test;

namespace {

// One account read as a screen runs it.
struct AccountRead {
    const char *name;
    std::function<QCoro::Task<void>(ApiProvider &, LocalStore &)> load;
};

QCoro::Task<void> ticketsInto(ApiProvider &p, LocalStore &s)
{
    auto load = p.noticesHolder().loadSupportTicketList();
    const ApiResult<Json> list = co_await load;
    if (list.isSuccess())
        s.saveSupportTickets(*list.value());
}

QCoro::Task<void> configOf(ApiProvider &p, LocalStore &)
{
    auto refresh = p.membershipHolder().refreshConnectionConfig();
    co_await refresh;
}

QCoro::Task<void> noticesOf(ApiProvider &p, LocalStore &)
{
    auto load = p.noticesHolder().loadNotices();
    co_await load;
}

QCoro::Task<void> unreadOf(ApiProvider &p, LocalStore &)
{
    auto count = p.noticesHolder().refreshUnreadNoticeCount();
    co_await count;
}

const std::vector<AccountRead> &accountReads()
{
    static const std::vector<AccountRead> all{
        {"notices", noticesOf},
        {"unread count", unreadOf},
        {"membership", [](ApiProvider &p, LocalStore &) { return p.membershipHolder().refreshMembership(); }},
        {"configuration", configOf},
        {"wallet and transactions", [](ApiProvider &p, LocalStore &) { return p.walletHolder().loadWallet(); }},
        {"commissions", [](ApiProvider &p, LocalStore &) { return p.walletHolder().loadCommissions(false); }},
        // The referral read sets the depth the downline read asks for.
        {"referral", [](ApiProvider &p, LocalStore &) { return p.walletHolder().loadReferralCode(); }},
        {"downline", [](ApiProvider &p, LocalStore &) { return p.walletHolder().loadDownline(); }},
        {"devices", [](ApiProvider &p, LocalStore &) { return p.devicesOrdersHolder().loadDevices(); }},
        {"orders", [](ApiProvider &p, LocalStore &) { return p.devicesOrdersHolder().loadOrders(); }},
        {"tickets", ticketsInto},
        {"bonuses", [](ApiProvider &p, LocalStore &) { return p.catalogueHolder().loadBonuses(true); }},
    };
    return all;
}

// The declared pieces of account state that the reads above do not fill, each with the reason.
// A piece declared later gets a read that fills it, or a line here: either way a row.
const std::map<std::string, const char *> &notFilledByTheReads()
{
    static const std::map<std::string, const char *> all{
        {"selected zone", "chosen by the user, not read"},
        {"stored server list", "the server picker's read"},
        {"stored products", "the shop's read"},
        {"stored bonuses", "the shop's read"},
        {"stored referral rules", "the shop's read"},
        {"stored referral stats", "the referral screen's read"},
        {"withdrawal mark", "a withdrawal of the wallet page"},
        {"probed configuration", "the node selection's probe pass"},
        {"last configuration", "a connect or zone change of the dashboard"},
        {"held notice", "a connect attempt told while no dashboard was shown"},
        {"pending attempt", "a connect attempt of the dashboard"},
        {"rule-set links", "a connect's preparation of the configuration"},
    };
    return all;
}

// The account-scoped paths those reads send.
const QString kReadPaths[] = {
    "/notices", "/notices/unread-count", "/member", "/wallet", "/commission", "/affiliate", "/device", "/order", "/ticket",
    "/bonus"};

class ApiProviderSignInWindow : public ApiProviderTest {
protected:
    static std::map<std::string, std::string> shownNow() { return shownAccountPieces(); }
    std::map<std::string, std::string> loadAll()
    {
        for (const AccountRead &read : accountReads())
            awaitTask(read.load(*provider, *store));
        drainEvents();
        return shownNow();
    }
    std::map<QString, int> requestsSoFar() const
    {
        std::map<QString, int> out;
        for (const QString &path : kReadPaths)
            out[path] = static_cast<int>(backend.requestsTo(path).size());
        return out;
    }
    // The bearer of every request to the read paths after `since`, with its path.
    std::vector<std::pair<QString, QString>> bearersSince(const std::map<QString, int> &since) const
    {
        std::vector<std::pair<QString, QString>> out;
        for (const QString &path : kReadPaths) {
            const auto sent = backend.requestsTo(path);
            for (std::size_t i = static_cast<std::size_t>(since.at(path)); i < sent.size(); ++i)
                out.emplace_back(path, FakeBackend::bearerOf(sent[i]));
        }
        return out;
    }
    std::string sessionUserId() const { return service->user() ? service->user()->value("id", std::string()) : ""; }
};

struct WindowSignIn {
    const char *name;
    // The account it signs in (its e-mail address or user name).
    const char *account;
    std::function<QCoro::Task<bool>(ApiProvider &)> start;
};

} // namespace

TEST_F(ApiProviderSignInWindow, ReadsDuringTheProfileReadBelongToTheSurvivingAccountOnly)
{
    const std::vector<WindowSignIn> signIns{
        {"sign-in", FakeBackend::kUsername,
         [](ApiProvider &p) {
             return p.login(FakeBackend::kUsername, FakeBackend::kUsernamePassword, QStringLiteral("Login failed"),
                            QStringLiteral("Connecting"), ApiProviderTest::outage());
         }},
        {"registration", "windowpilot7",
         [](ApiProvider &p) {
             return p.registerAccount(std::nullopt, QStringLiteral("Secret-123"), std::nullopt, std::nullopt,
                                      QStringLiteral("windowpilot7"));
         }},
        {"reset", FakeBackend::kFormMemberEmail,
         [](ApiProvider &p) {
             return p.resetPassword(FakeBackend::kFormMemberEmail, QStringLiteral("Fresh-pass9"), FakeBackend::kResetCode);
         }},
    };
    const std::string memberId = backend.account(FakeBackend::kMemberEmail)->at("user").value("id", std::string());
    const auto empty = shownNow();
    for (const WindowSignIn &signIn : signIns) {
        for (const bool succeeds : {false, true}) {
            SCOPED_TRACE(std::string(signIn.name) + (succeeds ? " that succeeds" : " that fails"));
            // The member's configuration is its own, so it cannot pass for another account's.
            backend.account(FakeBackend::kMemberEmail)->at("config") = "bWVtYmVyLW9ubHk=";
            ASSERT_TRUE(loginMember());
            const QString memberToken = *service->token();
            const auto member = loadAll();
            // Every declared piece is a row: filled by the reads, or said why not.
            for (const auto &[piece, shown] : member)
                EXPECT_TRUE(shown != empty.at(piece) || notFilledByTheReads().count(piece))
                    << piece << " is account state that no read of this test fills";

            // The profile read of the new account waits; a failing one is refused when it answers.
            if (!succeeds)
                backend.failRoute("POST", "/user", 500);
            backend.holdRoute("POST", "/user");
            auto running = signIn.start(*provider);
            ASSERT_TRUE(backend.server().waitForHeld(1)) << "the profile read was not sent";
            const auto before = requestsSoFar();
            const auto during = loadAll();
            for (const auto &[path, bearer] : bearersSince(before))
                EXPECT_EQ(bearer, memberToken) << path.toStdString() << " went out for another account";
            EXPECT_EQ(service->token(), memberToken);
            EXPECT_EQ(sessionUserId(), memberId);
            for (const auto &[piece, shown] : member)
                EXPECT_EQ(during.at(piece), shown) << piece << " during the profile read";
            backend.clearRoute("POST", "/user");
            backend.server().releaseAll();
            EXPECT_EQ(awaitTask(std::move(running)), succeeds);
            drainEvents();

            const auto after = shownNow();
            if (!succeeds) {
                // The member's session, screens and stored copies, whole.
                EXPECT_EQ(service->token(), memberToken);
                EXPECT_EQ(awaitTask(secrets->readToken()), memberToken);
                EXPECT_EQ(sessionUserId(), memberId);
                EXPECT_EQ(provider->userId(), provider->accountScope().accountId);
                for (const auto &[piece, shown] : member)
                    EXPECT_EQ(after.at(piece), shown) << piece;
            } else {
                const Json *account = backend.account(QString::fromUtf8(signIn.account));
                ASSERT_TRUE(account);
                EXPECT_EQ(sessionUserId(), account->at("user").value("id", std::string()));
                const std::optional<QString> stored = awaitTask(secrets->readToken());
                EXPECT_EQ(stored, service->token());
                EXPECT_EQ(backend.accountForToken(stored.value_or(QString())), account);
                // Nothing of the member: neither what was shown nor what was kept or stored.
                const auto reloaded = loadAll();
                for (const auto &[piece, shown] : member) {
                    if (shown == empty.at(piece))
                        continue;
                    EXPECT_NE(after.at(piece), shown) << piece << " right after the sign-in";
                    EXPECT_NE(reloaded.at(piece), shown) << piece << " once reloaded";
                }
            }
            EXPECT_EQ(provider->errorMessage().value_or(QString()).contains(QLatin1String("Session changed")), false);
            awaitTask(provider->logout(true));
            drainEvents();
            backend.resetState();
        }
    }
}

// A read of the member still on its way when another account's sign-in completes: dropped where it
// lands, with nothing on the screen (no error text either).
TEST_F(ApiProviderSignInWindow, AReplyOfAnEndedScopeShowsNothing)
{
    struct Late {
        const char *name;
        QByteArray method;
        const char *path;
        std::function<QCoro::Task<void>(ApiProvider &)> start;
    };
    const Late reads[] = {
        {"devices", "POST", "/device", [](ApiProvider &p) { return p.devicesOrdersHolder().loadDevices(); }},
        {"orders", "GET", "/order", [](ApiProvider &p) { return p.devicesOrdersHolder().loadOrders(); }},
        {"referral", "GET", "/affiliate", [](ApiProvider &p) { return p.walletHolder().loadReferralCode(); }},
    };
    for (const Late &read : reads) {
        SCOPED_TRACE(read.name);
        ASSERT_TRUE(loginMember());
        const AccountScope before = provider->accountScope();
        backend.holdRoute(read.method, QString::fromLatin1(read.path));
        auto late = read.start(*provider);
        ASSERT_TRUE(backend.server().waitForHeld(1));
        backend.clearRoute(read.method, QString::fromLatin1(read.path));
        ASSERT_TRUE(loginPilot());
        EXPECT_FALSE(before.isCurrent());
        EXPECT_TRUE(provider->accountScope().isCurrent());
        backend.server().releaseAll();
        awaitTask(std::move(late));
        drainEvents();
        EXPECT_EQ(provider->errorMessage(), std::nullopt);
        awaitTask(provider->logout(true));
        drainEvents();
    }
}

// What a hand-over of held store purchases takes: one account's id with that account's token,
// before, during and after the profile read of another account's sign-in.
TEST_F(ApiProviderSignInWindow, TheAccountScopePairsAnIdOnlyWithItsOwnToken)
{
    const auto consistent = [&](const AccountScope &scope) {
        if (!scope.token)
            return scope.accountId.isEmpty();
        const Json *owner = backend.accountForToken(*scope.token);
        return owner && accountIdOf(owner->at("user")) == scope.accountId;
    };
    ASSERT_TRUE(loginMember());
    const AccountScope member = provider->accountScope();
    EXPECT_TRUE(consistent(member));
    EXPECT_FALSE(member.accountId.isEmpty());

    backend.holdRoute("POST", "/user");
    auto running = provider->login(FakeBackend::kUsername, FakeBackend::kUsernamePassword, QStringLiteral("Login failed"),
                                   QStringLiteral("Connecting"), outage());
    ASSERT_TRUE(backend.server().waitForHeld(1));
    const AccountScope during = provider->accountScope();
    EXPECT_TRUE(consistent(during));
    EXPECT_EQ(during.token, member.token);
    EXPECT_TRUE(during.isCurrent());
    backend.clearRoute("POST", "/user");
    backend.server().releaseAll();
    ASSERT_TRUE(awaitTask(std::move(running)));
    const AccountScope pilot = provider->accountScope();
    EXPECT_TRUE(consistent(pilot));
    EXPECT_NE(pilot.accountId, member.accountId);
    EXPECT_FALSE(member.isCurrent());

    awaitTask(provider->logout(true));
    const AccountScope none = provider->accountScope();
    EXPECT_FALSE(none.token);
    EXPECT_TRUE(none.accountId.isEmpty());
}

// Every declared piece of account state is empty once the account signed out: the wipe runs over
// the same list, and a piece it leaves behind is named. Bookkeeping pieces (flags, times) too.
TEST_F(ApiProviderSignInWindow, EveryDeclaredPieceOfAccountStateGoesWithTheAccount)
{
    ASSERT_TRUE(loginMember());
    loadAll();
    int held = 0;
    for (const AccountState::Piece &piece : AccountState::pieces())
        held += !piece.isEmpty();
    EXPECT_GT(held, 10);
    awaitTask(provider->logout(true));
    drainEvents();
    for (const AccountState::Piece &piece : AccountState::pieces())
        EXPECT_TRUE(piece.isEmpty()) << piece.name.toStdString() << " outlived the account";
}
