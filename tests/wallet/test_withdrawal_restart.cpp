// A withdrawal whose run ends while it is on its way: the next run of the same account holds
// Withdraw until the request's time is up and a balance read after it has come back; no other
// account sees the mark.
#include "wallet_screen_fixture.h"

using namespace tv;
using namespace tv::test;

namespace {

TEST_F(WalletScreenTest, ARestartWhileTheWithdrawalIsOnItsWaySendsNoSecondOne)
{
    useVirtualTime();
    ASSERT_TRUE(sendUnanswered(true));

    // The app ends with the request on its way; the next run opens the wallet before the server
    // has taken it, so the balance still holds the money being withdrawn.
    endTheRun();
    WithdrawalScreenState *again = openForm();
    if (again) { // the fault: the old balance opens the form and a second withdrawal goes out
        fillAud(again);
        again->submitTapped();
        settle(300);
    }
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(banner(), texts().withdrawWaitsForAnswer());
    EXPECT_EQ(backend.requestCount("PUT", "/wallet"), 1);

    // Another account never sees it; the same account signed in again finds it.
    ASSERT_TRUE(signIn(FakeBackend::kUsername, FakeBackend::kUsernamePassword));
    EXPECT_FALSE(WalletScreenState::withdrawalInFlight());
    ASSERT_TRUE(signIn(FakeBackend::kMemberEmail, FakeBackend::kMemberPassword));
    EXPECT_TRUE(WalletScreenState::withdrawalInFlight());

    // The server takes the request now. Reads while the request may still be under way, and
    // failed reads after it, keep the mark.
    backend.server().releaseAll();
    backend.failRoute("GET", "/wallet", 503);
    advance(std::chrono::seconds(40));
    EXPECT_TRUE(WalletScreenState::withdrawalInFlight());
    ASSERT_TRUE(reopenWallet());
    awaitTask(state->openWithdrawal(123456));
    settle(300);
    EXPECT_EQ(state->withdrawalForm(), nullptr);
    EXPECT_EQ(banner(), WalletScreenState::withdrawalWaitText(&texts()));

    // A balance read that comes back ends it, on disk too: the run after opens the form.
    backend.clearRoute("GET", "/wallet");
    advance(std::chrono::seconds(61));
    ASSERT_TRUE(waitUntil([&] { return !WalletScreenState::withdrawalInFlight(); }));
    EXPECT_EQ(backend.requestCount("PUT", "/wallet"), 1);
    endTheRun();
    ASSERT_TRUE(openForm());
    EXPECT_EQ(backend.requestCount("PUT", "/wallet"), 1);
}

} // namespace
