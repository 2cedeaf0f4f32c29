// The wallet page and the withdrawal form in the root view against the fake backend: figures,
// filter and details; the withdraw button's checks; the form's currency choice and rebuilds; a
// withdrawal sent exactly once, also when it times out; and pictures.
#include "wallet_screen_fixture.h"

using namespace tv;
using namespace tv::test;

namespace {

TEST_F(WalletScreenTest, ShowsTheFiguresAndFiltersTheTransactions)
{
    ASSERT_TRUE(openWallet());
    EXPECT_EQ(state->balanceText(), "A$12.50");
    EXPECT_EQ(state->clearingText(), "A$3.00");
    EXPECT_EQ(state->availableText(), "A$9.50");
    EXPECT_EQ(state->walletId(), "w-100");
    EXPECT_TRUE(state->showBreakdown());
    EXPECT_TRUE(visible("wallet-breakdown"));
    struct Case {
        const char *filter;
        int rows;
    };
    for (const Case &c : {Case{"all", 8}, Case{"credit", 5}, Case{"debit", 3}}) {
        state->setTransactionFilter(c.filter);
        EXPECT_EQ(state->transactions()->count(), c.rows) << c.filter;
    }
    state->setTransactionFilter("debit");
    const RowListModel &shown = *state->transactions();
    EXPECT_EQ(shown.value(0, "amountText").toString(), "-A$2.50");
    EXPECT_EQ(shown.value(0, "color").value<QColor>(), QColor(0xF4, 0x43, 0x36));
    // A purchase names its plan in the page's language; every row has a title.
    EXPECT_EQ(shown.value(0, "title").toString(), texts().purchase() + ": " + texts().annualPackage());
    state->setTransactionFilter("all");
    for (int row = 0; row < shown.count(); ++row)
        EXPECT_FALSE(shown.value(row, "title").toString().isEmpty()) << qPrintable(shown.value(row, "amountText").toString());
    EXPECT_EQ(shown.value(0, "title").toString(), texts().referralReward());
    // The rules came with the wallet.
    EXPECT_GT(backend.requestCount("/public/rule"), 0);
    EXPECT_FALSE(root->apiProvider()->catalogueHolder().payoutConfig().empty());

    // A clearing amount of 0 hides the breakdown.
    (*member)["balance"]["clearing_balance"] = 0;
    awaitTask(state->loadWalletData());
    EXPECT_FALSE(state->showBreakdown());
}

// A failed load keeps the figures: one the server refused says nothing, one that reached no
// server says so.
TEST_F(WalletScreenTest, FailedLoadKeepsTheFiguresAndSaysOnlyThatNoServerWasReached)
{
    ASSERT_TRUE(openWallet());
    backend.failRoute("POST", "/wallet", 500);
    backend.failRoute("GET", "/wallet", 500);
    awaitTask(state->loadWalletData());
    settle(50);
    EXPECT_EQ(state->balanceText(), "A$12.50");
    EXPECT_EQ(state->transactions()->count(), 8);
    EXPECT_EQ(banner(), "");

    useVirtualTime();
    backend.server().goAway();
    fireAndForget(state->loadWalletData(), "[test] ");
    // The repeats of the reads run on virtual time; the banner is read when it comes.
    for (int seconds = 0; seconds < 60 && banner() != texts().serverCannotBeReached(); ++seconds)
        advance(std::chrono::seconds(1));
    EXPECT_EQ(banner(), texts().serverCannotBeReached());
    EXPECT_EQ(state->balanceText(), "A$12.50");
    EXPECT_EQ(state->transactions()->count(), 8);
}

TEST_F(WalletScreenTest, WithdrawButtonChecksTheMinimum)
{
    ASSERT_TRUE(openWallet());
    const QString minimum = texts().minimumWithdrawalBalance() + ": A$500.00";
    // The fixture's minimum is not a number: the default applies.
    awaitTask(state->openWithdrawal(49999));
    EXPECT_EQ(banner(), minimum);
    EXPECT_EQ(state->withdrawalForm(), nullptr);

    awaitTask(state->openWithdrawal(50000));
    ASSERT_TRUE(state->withdrawalForm());
    EXPECT_EQ(state->withdrawalForm()->availableBalance(), 50000);
    ASSERT_TRUE(closeAppDialog(state->withdrawalForm()));
    EXPECT_TRUE(settleUntil([&] { return state->withdrawalForm() == nullptr; }));
}

// The README's account for the withdrawal form holds more than the minimum in its own fixture
// wallet, so a demo user can walk the form from the page's Withdraw button.
TEST_F(WalletScreenTest, TheDemoFormAccountCanOpenTheWithdrawalForm)
{
    ASSERT_TRUE(openWallet(1440, 900, FakeBackend::kFormMemberToken));
    EXPECT_EQ(root->apiProvider()->email().value_or(QString()), FakeBackend::kFormMemberEmail);
    EXPECT_GE(root->apiProvider()->walletHolder().availableBalance(), 50000);
    state->withdrawTapped();
    ASSERT_TRUE(settleUntil([&] { return state->withdrawalForm() != nullptr; })) << qPrintable(banner());
    EXPECT_EQ(state->withdrawalForm()->availableBalance(), root->apiProvider()->walletHolder().availableBalance());
    ASSERT_TRUE(closeAppDialog(state->withdrawalForm()));
    EXPECT_TRUE(settleUntil([&] { return state->withdrawalForm() == nullptr; }));
}

TEST_F(WalletScreenTest, WithoutPayoutRulesTheWithdrawButtonAsksForThemOnce)
{
    // The rules never came: the button asks once more, then says the fees are unknown.
    backend.failRoute("GET", "/public/rule", 503);
    ASSERT_TRUE(openWallet());
    ASSERT_TRUE(root->apiProvider()->catalogueHolder().payoutConfig().empty());
    const int asked = backend.requestCount("/public/rule");
    awaitTask(state->openWithdrawal(123456));
    EXPECT_EQ(backend.requestCount("/public/rule"), asked + 1);
    EXPECT_EQ(banner(), texts().withdrawalFeeUnavailable());
    EXPECT_EQ(state->withdrawalForm(), nullptr);

    // Once the server answers, the same tap opens the form after that one reload.
    backend.clearRoute("GET", "/public/rule");
    awaitTask(state->openWithdrawal(123456));
    EXPECT_EQ(backend.requestCount("/public/rule"), asked + 2);
    ASSERT_TRUE(state->withdrawalForm());
    ASSERT_TRUE(closeAppDialog(state->withdrawalForm()));
    settle(300);
}

TEST_F(WalletScreenTest, FormChoosesCurrenciesAndRebuildsOnlyWhenItShould)
{
    backend.state()["rule"]["rule"]["supported_currencies"] = Json::array({"HKD", "CNY"});
    WithdrawalScreenState *form = openForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->selectedCode(), "HKD"); // AUD is not open
    EXPECT_EQ(form->currencies().size(), 21u);
    EXPECT_TRUE(visible("withdraw-fields"));
    EXPECT_TRUE(visible("withdraw-second"));
    EXPECT_FALSE(visible("withdraw-third"));

    // Filling does not bring the notice; the next rebuild does.
    form->setName("Ann");
    form->setFirst("004");
    form->setSecond("123456789012");
    form->setAddress("1 Queen's Rd");
    form->setCity("Hong Kong");
    form->setRegion("999077");
    settle(30);
    EXPECT_FALSE(form->showNotice());
    window->resize(1400, 900);
    settle(60);
    EXPECT_TRUE(form->showNotice());
    EXPECT_TRUE(visible("withdraw-notice"));

    // Another currency clears all but the name; a closed one shows only its panel.
    const auto indexOf = [&](const char *code) {
        for (std::size_t i = 0; i < form->currencies().size(); ++i)
            if (form->currencies()[i].code == code)
                return int(i);
        return -1;
    };
    form->toggleList();
    EXPECT_TRUE(form->listShown());
    form->selectCurrency(indexOf("AUD"));
    settle(30);
    EXPECT_FALSE(form->listShown());
    EXPECT_EQ(form->name(), "Ann");
    EXPECT_EQ(form->first() + form->second() + form->address() + form->city() + form->region(), "");
    EXPECT_FALSE(form->selectedSupported());
    EXPECT_TRUE(visible("withdraw-unsupported"));
    EXPECT_FALSE(visible("withdraw-fields"));
    EXPECT_FALSE(visible("withdraw-submit"));

    // CNY: one field, no address.
    form->selectCurrency(indexOf("CNY"));
    settle(30);
    EXPECT_TRUE(visible("withdraw-first"));
    EXPECT_FALSE(visible("withdraw-second"));
    EXPECT_FALSE(visible("withdraw-address"));
    EXPECT_FALSE(visible("withdraw-city"));
    EXPECT_EQ(form->formVariant()["nameHint"].toString(), texts().enterNamePinyin());

    // A failed check shows its message and sends nothing.
    awaitTask(form->submit());
    EXPECT_EQ(form->errors().first, texts().enterAccountNumber());
    EXPECT_EQ(backend.requestCount("PUT", "/wallet"), 0);
}

TEST_F(WalletScreenTest, WithdrawalIsSentOnceClosesTheFormAndReloads)
{
    WithdrawalScreenState *form = openForm();
    ASSERT_TRUE(form);
    ASSERT_EQ(form->selectedCode(), "AUD");
    EXPECT_EQ(form->formVariant()["payoutText"].toString(), "≈ 1232.56 AUD");
    fillAud(form);
    form->setName("  Ann Lee ");
    const int loads = backend.requestCount("POST", "/wallet");
    backend.delayRoute("PUT", "/wallet", 200);
    form->submitTapped();
    form->submitTapped(); // the button is disabled while it runs
    EXPECT_TRUE(form->isSubmitting());
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().withdrawalSubmitted(); })) << qPrintable(banner());
    EXPECT_EQ(backend.requestCount("PUT", "/wallet"), 1);
    std::optional<TestRequest> put;
    for (const TestRequest &r : backend.requestsTo("/wallet"))
        if (r.method == "PUT")
            put = r;
    ASSERT_TRUE(put);
    EXPECT_EQ(writeJson(parseJson(put->body.toStdString())),
              R"({"name":"Ann Lee","account":"062000 12345678","address":"1 George St",)"
              R"("city":"Sydney","post":"NSW 2000","target_currency":"AUD"})");
    EXPECT_EQ(FakeBackend::bearerOf(*put), FakeBackend::kMemberToken);
    ASSERT_TRUE(waitUntil([&] { return state->withdrawalForm() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return backend.requestCount("POST", "/wallet") > loads; }));
    ASSERT_TRUE(waitUntil([&] { return state->transactions()->count() == 9; }));
    EXPECT_EQ(state->transactions()->value(8, "amountText").toString(), "-A$1234.56");
}

TEST_F(WalletScreenTest, AFormClosedWhileSendingLetsNoSecondWithdrawalStartBeforeTheBalanceIsBack)
{
    WithdrawalScreenState *form = sendUnanswered(true);
    ASSERT_TRUE(form);
    // The user closes the sheet (Escape, a tap outside) while the request is on its way...
    closeAppDialog(form);
    ASSERT_TRUE(waitUntil([&] { return state->withdrawalForm() == nullptr; }));
    // ...and taps Withdraw again at once: the old balance must not open a second form.
    state->withdrawTapped();
    settle(300);
    EXPECT_EQ(state->withdrawalForm(), nullptr);
    EXPECT_EQ(banner(), texts().withdrawWaitsForAnswer());
    EXPECT_EQ(state->withdrawalNote(), texts().withdrawWaitsForAnswer());

    const int loads = backend.requestCount("POST", "/wallet");
    backend.server().releaseAll();
    // The outcome is told on the wallet page, and the balance comes back from the server.
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().withdrawalSubmitted(); })) << qPrintable(banner());
    ASSERT_TRUE(waitUntil([&] { return !WalletScreenState::withdrawalInFlight(); }));
    EXPECT_GT(backend.requestCount("POST", "/wallet"), loads);
    EXPECT_EQ(root->apiProvider()->walletHolder().availableBalance(), 0);
    state->withdrawTapped();
    settle(300);
    EXPECT_EQ(state->withdrawalForm(), nullptr);
    EXPECT_EQ(backend.requestCount("PUT", "/wallet"), 1);
}

TEST_F(WalletScreenTest, RefusedWithdrawalKeepsTheFormAndItsInput)
{
    WithdrawalScreenState *form = openForm();
    ASSERT_TRUE(form);
    fillAud(form);
    backend.failRoute("PUT", "/wallet", 200, Json{{"code", 400}, {"message", "Bank account rejected"}});
    awaitTask(form->submit());
    EXPECT_EQ(banner(), "Bank account rejected");
    EXPECT_EQ(state->withdrawalForm(), form);
    EXPECT_FALSE(form->isSubmitting());
    EXPECT_EQ(form->first(), "062000");
    backend.failRoute("PUT", "/wallet", 200, Json{{"code", 400}});
    awaitTask(form->submit());
    EXPECT_EQ(banner(), texts().somethingWentWrong());
    EXPECT_EQ(backend.requestCount("PUT", "/wallet"), 2);
}

TEST_F(WalletScreenTest, TimedOutWithdrawalIsNotSentAgain)
{
    useVirtualTime();
    WithdrawalScreenState *form = sendUnanswered();
    ASSERT_TRUE(form);
    advance(std::chrono::seconds(29));
    EXPECT_TRUE(form->isSubmitting());
    advance(std::chrono::seconds(2));
    ASSERT_TRUE(waitUntil([&] { return !form->isSubmitting(); }));
    EXPECT_EQ(banner(), "Request timed out. Please try again.");
    EXPECT_EQ(state->withdrawalForm(), form);
    EXPECT_EQ(form->name(), "Ann Lee");
    // Long after: the request core has given up on the attempt without sending it again.
    advance(std::chrono::seconds(120));
    settle(100);
    EXPECT_EQ(backend.requestCount("PUT", "/wallet"), 1);
}

TEST_F(WalletScreenTest, AWithdrawalStillOnItsWayAfterTheWaitGaveUpBlocksAnother)
{
    useVirtualTime();
    // The request outlives the screen's 30 s wait, as one sent again after a refused attempt can.
    ApiClient::instance().timings().defaultTimeout = std::chrono::seconds(60);
    WithdrawalScreenState *form = sendUnanswered();
    ASSERT_TRUE(form);
    advance(std::chrono::seconds(31));
    ASSERT_TRUE(waitUntil([&] { return !form->isSubmitting(); }));
    EXPECT_EQ(banner(), "Request timed out. Please try again.");
    EXPECT_TRUE(WalletScreenState::withdrawalInFlight());
    form->submitTapped();
    settle(100);
    EXPECT_EQ(banner(), texts().withdrawWaitsForAnswer());
    EXPECT_EQ(backend.requestCount("PUT", "/wallet"), 1);
    // Once the request itself has ended, the form may send again.
    advance(std::chrono::seconds(30));
    ASSERT_TRUE(waitUntil([&] { return !WalletScreenState::withdrawalInFlight(); }));
    form->submitTapped();
    ASSERT_TRUE(waitUntil([&] { return backend.requestCount("PUT", "/wallet") == 2; }));
    advance(std::chrono::seconds(61));
    ASSERT_TRUE(waitUntil([&] { return !WalletScreenState::withdrawalInFlight(); }));
}

TEST_F(WalletScreenTest, AFailedBalanceReadAfterAWithdrawalKeepsTheMarkAndIsTriedAgainWithPauses)
{
    useVirtualTime();
    WithdrawalScreenState *form = openForm();
    ASSERT_TRUE(form);
    fillAud(form);
    // The withdrawal goes through, but the balance cannot be read after it.
    backend.failRoute("GET", "/wallet", 503);
    awaitTask(form->submit());
    ASSERT_TRUE(waitUntil([&] { return state->withdrawalForm() == nullptr; }));
    EXPECT_EQ(backend.requestCount("PUT", "/wallet"), 1);
    EXPECT_EQ(root->apiProvider()->walletHolder().availableBalance(), 123456); // the old, stale figure
    ASSERT_TRUE(waitUntil([&] { return WithdrawalMark::instance().failedReads() >= 1; }));
    EXPECT_TRUE(WalletScreenState::withdrawalInFlight());
    const QString waiting = texts().withdrawWaitsForBalance() + ' ' + texts().balanceRetrying();
    EXPECT_EQ(state->withdrawalNote(), waiting);
    EXPECT_EQ(state->withdrawalNoteKind(), "wait");

    // The second tap, over the stale balance: no form, and the page says why.
    state->withdrawTapped();
    settle(300);
    EXPECT_EQ(state->withdrawalForm(), nullptr);
    EXPECT_EQ(banner(), waiting);
    EXPECT_TRUE(visible("wallet-withdrawal-note"));
    clock.advance(Millis(600)); // the page's entry fade, on virtual time
    settle(300);
    savePicture("wallet", "withdraw-waiting");
    // Neither the form nor the page going away ends the mark.
    appRouter().go("/dashboard");
    ASSERT_TRUE(waitUntil([&] { return findIn<WalletScreenState>(window->contentItem(), "wallet-state") == nullptr; }));
    state = nullptr;

    // Tried again with growing pauses (2, 4, 8 s...), not in a tight loop.
    const int readsBefore = WithdrawalMark::instance().failedReads();
    advance(std::chrono::seconds(20));
    const int reads = WithdrawalMark::instance().failedReads() - readsBefore;
    EXPECT_GE(reads, 2);
    EXPECT_LE(reads, 4);
    EXPECT_TRUE(WalletScreenState::withdrawalInFlight());

    // Once a read comes back the mark ends, and the new balance is the one a form would see.
    backend.clearRoute("GET", "/wallet");
    advance(std::chrono::seconds(61));
    ASSERT_TRUE(waitUntil([&] { return !WalletScreenState::withdrawalInFlight(); }));
    EXPECT_EQ(root->apiProvider()->walletHolder().availableBalance(), 0);
    appRouter().go("/wallet");
    ASSERT_TRUE(waitUntil([&] {
        state = findIn<WalletScreenState>(window->contentItem(), "wallet-state");
        return state != nullptr;
    }));
    // The success was told when it came, and went like its banner.
    EXPECT_EQ(state->withdrawalNote(), "");
    awaitTask(state->openWithdrawal(root->apiProvider()->walletHolder().availableBalance()));
    settle(300);
    EXPECT_EQ(state->withdrawalForm(), nullptr);
    EXPECT_EQ(backend.requestCount("PUT", "/wallet"), 1);
}

// A withdrawal answered after its form was closed is told on the wallet page, in a banner and
// in the note under Withdraw that stays.
TEST_F(WalletScreenTest, EveryOutcomeOfAWithdrawalWhoseFormClosedIsShownOnTheWalletPage)
{
    struct Case {
        const char *name;
        int status; // 0: the PUT never answers (a time-out)
        Json body;
        const char *kind;
    };
    const Case cases[] = {
        {"success", 200, Json{{"code", 0}, {"message", "ok"}}, "success"},
        {"refused", 200, Json{{"code", 400}, {"message", "Bank account rejected"}}, "error"},
        {"server error", 502, Json{{"code", 502}, {"message", "Bad gateway"}}, "error"},
        {"time-out", 0, Json(), "error"},
    };
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WithdrawalMark::resetForTests();
        backend.clearKnobs();
        WithdrawalScreenState *form = nullptr;
        if (first) {
            useVirtualTime();
            form = openForm();
            first = false;
        } else {
            awaitTask(state->openWithdrawal(123456));
            settle(300);
            form = state->withdrawalForm();
        }
        ASSERT_TRUE(form);
        fillAud(form);
        if (c.status == 0)
            backend.hangRoute("PUT", "/wallet");
        else {
            backend.failRoute("PUT", "/wallet", c.status, c.body);
            backend.holdRoute("PUT", "/wallet");
        }
        const int puts = backend.requestCount("PUT", "/wallet");
        form->submitTapped();
        ASSERT_TRUE(waitUntil([&] { return backend.requestCount("PUT", "/wallet") == puts + 1; }));
        closeAppDialog(form);
        ASSERT_TRUE(waitUntil([&] { return state->withdrawalForm() == nullptr; }));
        if (c.status == 0)
            advance(std::chrono::seconds(31));
        else
            backend.server().releaseAll();
        ASSERT_TRUE(waitUntil([&] { return state->withdrawalNoteKind() == c.kind; })) << qPrintable(state->withdrawalNote());
        QString expected;
        if (c.status == 0)
            expected = texts().withdrawalNotConfirmed("Request timed out. Please try again.");
        else if (c.status == 200 && c.body["code"] == 0)
            expected = texts().withdrawalSubmitted();
        else if (c.status == 200)
            expected = texts().withdrawalRefusedBecause("Bank account rejected");
        else
            expected = state->withdrawalNote(); // the request core's wording of the failure
        EXPECT_EQ(state->withdrawalNote(), expected);
        EXPECT_EQ(banner(), expected);
        if (c.status == 502) {
            EXPECT_TRUE(expected.startsWith(texts().withdrawalNotConfirmed("").section(':', 0, 0))) << qPrintable(expected);
        }
        // The success goes like the banners; a failure stays, a warning to check the transactions.
        advance(std::chrono::seconds(3)); // past the banner's time
        EXPECT_EQ(state->withdrawalNote(), QString(c.kind) == "success" ? QString() : expected);
        // The hung request is dropped with the route, ending the mark.
        backend.clearKnobs();
        if (c.status == 0)
            advance(std::chrono::seconds(120));
        ASSERT_TRUE(waitUntil([&] { return !WalletScreenState::withdrawalInFlight(); }));
        (*member)["balance"]["available_balance"] = 123456;
        awaitTask(state->loadWalletData());
    }
}

// A withdrawal and what it left belong to the member who sent it: after a sign-in as another
// account neither its outcome (which names the member's bank account) shows, nor does its mark
// hold Withdraw, and its balance reads stop with the member's session.
TEST_F(WalletScreenTest, AnotherAccountNeverSeesTheWithdrawalOutcomeNorWaitsOnItsMark)
{
    useVirtualTime();
    struct Case {
        const char *name;
        bool readsFail; // the balance read after the withdrawal keeps failing: the mark holds
        const char *kind;
    };
    const Case cases[] = {{"refused, balance read back", false, "error"}, {"refused, balance read failing", true, "wait"}};
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WithdrawalScreenState *form = nullptr;
        if (first) {
            form = openForm();
            first = false;
        } else {
            ASSERT_TRUE(signIn(FakeBackend::kMemberEmail, FakeBackend::kMemberPassword));
            form = openForm(123456, true);
        }
        ASSERT_TRUE(form);
        fillAud(form);
        backend.failRoute("PUT", "/wallet", 200, Json{{"code", 400}, {"message", "Bank account 062000 12345678 rejected"}});
        if (c.readsFail)
            backend.failRoute("GET", "/wallet", 503);
        awaitTask(form->submit());
        ASSERT_TRUE(waitUntil([&] { return state->withdrawalNoteKind() == c.kind; })) << qPrintable(state->withdrawalNote());
        if (c.readsFail) {
            ASSERT_TRUE(waitUntil([&] { return WithdrawalMark::instance().failedReads() >= 1; }));
        }

        ASSERT_TRUE(signIn(FakeBackend::kUsername, FakeBackend::kUsernamePassword));
        EXPECT_FALSE(WalletScreenState::withdrawalInFlight());
        EXPECT_EQ(WalletScreenState::withdrawalWaitText(&texts()), "");
        ASSERT_TRUE(reopenWallet());
        EXPECT_EQ(state->withdrawalNote(), "");
        EXPECT_EQ(state->withdrawalNoteKind(), "");
        // No read of the member's balance goes out any more, however long the pilot stays.
        const auto memberReads = [&] {
            int n = 0;
            for (const TestRequest &r : backend.requestsTo("/wallet"))
                n += r.method == "GET" && backend.accountForToken(FakeBackend::bearerOf(r)) == member;
            return n;
        };
        const int before = memberReads();
        advance(std::chrono::seconds(70));
        EXPECT_EQ(memberReads(), before);
        EXPECT_FALSE(WalletScreenState::withdrawalInFlight());
        backend.clearKnobs();
    }
}

// The mark is the member's, not one session's: signing out and in again while the withdrawal is
// unanswered, or before the balance after it was read, opens no form and sends nothing more.
// The balance read it waits for runs in the member's new session, and only then may Withdraw
// send again.
TEST_F(WalletScreenTest, TheSameAccountSignedInAgainCannotSendASecondWithdrawal)
{
    useVirtualTime();
    struct Case {
        const char *name;
        bool answeredWhileAway; // else still on its way at the new sign-in
    };
    bool first = true;
    for (const Case c : {Case{"still on its way", false}, Case{"answered while signed out", true}}) {
        SCOPED_TRACE(c.name);
        WithdrawalMark::resetForTests();
        backend.clearKnobs();
        WithdrawalScreenState *form = nullptr;
        if (first) {
            form = openForm();
            first = false;
        } else {
            form = openForm(123456, true);
        }
        ASSERT_TRUE(form);
        fillAud(form);
        const int puts = backend.requestCount("PUT", "/wallet");
        backend.holdRoute("PUT", "/wallet");
        form->submitTapped();
        ASSERT_TRUE(waitUntil([&] { return backend.requestCount("PUT", "/wallet") == puts + 1; }));

        awaitTask(root->apiProvider()->logout(true));
        settle(50);
        EXPECT_FALSE(WalletScreenState::withdrawalInFlight()) << "nobody signed in sees it";
        if (c.answeredWhileAway) {
            backend.server().releaseAll();
            settle(200);
        }
        // The member's balance cannot be read for now: the mark waits for a read that comes back.
        backend.failRoute("GET", "/wallet", 503);
        ASSERT_TRUE(signIn(FakeBackend::kMemberEmail, FakeBackend::kMemberPassword));
        EXPECT_TRUE(WalletScreenState::withdrawalInFlight());
        ASSERT_TRUE(reopenWallet());
        awaitTask(state->openWithdrawal(123456));
        settle(300);
        EXPECT_EQ(state->withdrawalForm(), nullptr);
        EXPECT_EQ(banner(),
                  c.answeredWhileAway ? WalletScreenState::withdrawalWaitText(&texts()) : texts().withdrawWaitsForAnswer());
        EXPECT_EQ(backend.requestCount("PUT", "/wallet"), puts + 1);

        // Once the request has ended and the member's balance was read in this session, the
        // form opens again.
        backend.server().releaseAll();
        backend.clearRoute("GET", "/wallet");
        advance(std::chrono::seconds(61));
        ASSERT_TRUE(waitUntil([&] { return !WalletScreenState::withdrawalInFlight(); }));
        awaitTask(state->openWithdrawal(123456));
        settle(300);
        ASSERT_NE(state->withdrawalForm(), nullptr);
        closeAppDialog(state->withdrawalForm());
        settle(300);
    }
}

// The withdrawal's client is still being readied (the endpoint being found) when the member
// signs out and another account signs in: the shared client keeps the new account's token, and
// the member's request is not sent in the new session.
TEST_F(WalletScreenTest, ASignInWhileTheWithdrawalIsPreparedLeavesTheClientTheNewAccounts)
{
    WithdrawalScreenState *form = openForm();
    ASSERT_TRUE(form);
    fillAud(form);
    NetworkManager &network = ApiClient::instance().networkManager();
    DiscoverySettings settings = network.settings();
    settings.explicitEndpoint = backend.baseUrl();
    network.setSettings(settings);
    network.setBaseUrlForTesting(std::nullopt);
    backend.holdRoute("GET", "/ed25519.pub");
    form->submitTapped();
    ASSERT_TRUE(backend.server().waitForHeld(1)) << "the endpoint was not looked for";
    // The session's own calls have their endpoint meanwhile.
    network.setBaseUrlForTesting(backend.baseUrl());
    awaitTask(root->apiProvider()->logout(true));
    ASSERT_TRUE(signIn(FakeBackend::kUsername, FakeBackend::kUsernamePassword));
    const std::optional<QString> pilot = service->token();
    ASSERT_TRUE(pilot);
    backend.clearRoute("GET", "/ed25519.pub");
    backend.server().releaseAll();
    ASSERT_TRUE(waitUntil([&] { return !WalletScreenState::withdrawalInFlight(); }));
    settle(100);
    EXPECT_EQ(ApiClient::instance().token(), pilot);
    EXPECT_EQ(service->token(), pilot);
    EXPECT_EQ(backend.requestCount("PUT", "/wallet"), 0);
}

TEST_F(WalletScreenTest, Pictures)
{
    const auto fresh = [&](int w, int h) {
        root.reset();
        window.reset();
        service.reset();
        AppRouter::resetForTests();
        settle(20);
        return openWallet(w, h) != nullptr;
    };
    for (const char *mode : {"light", "dark"}) {
        AppTheme::instance().setThemeMode(mode);
        for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
            backend.resetState();
            member = backend.account(FakeBackend::kMemberEmail);
            // The rules are kept once loaded: the form's are set before the first load.
            backend.state()["rule"]["rule"]["rate_fee_config"] = Json{{"JPY", 0.97}};
            backend.state()["rule"]["rule"]["supported_currencies"] = Json::array({"AUD", "JPY", "CNY"});
            ASSERT_TRUE(fresh(size.width(), size.height()));
            root->localStore()->setThemeMode(QString(mode) == "dark" ? LocalStore::ThemeMode::Dark
                                                                     : LocalStore::ThemeMode::Light);
            settle(300);
            EXPECT_TRUE(visible("wallet-transactions")) << mode << state->transactions()->count() << state->isLoading();
            savePicture("wallet", "loaded");

            state->showTransactionDetail(4);
            settle(400);
            savePicture("wallet", "detail");
            closeAppDialog(find("app-dialog-content"));
            settle(300);

            state->setTransactionFilter("credit");
            (*member)["wallet"]["transactions"] = Json::array();
            awaitTask(state->loadWalletData());
            settle(100);
            EXPECT_TRUE(visible("wallet-empty"));
            savePicture("wallet", "empty");

            // The wallet's reads fail: what the holder has from the start-up, no banner.
            backend.failRoute("POST", "/wallet", 500);
            backend.failRoute("GET", "/wallet", 500);
            ASSERT_TRUE(fresh(size.width(), size.height()));
            settle(200);
            EXPECT_EQ(banner(), "");
            savePicture("wallet", "error");
            backend.clearKnobs();

            // The form for three currencies.
            (*member)["balance"]["available_balance"] = 123456;
            ASSERT_TRUE(fresh(size.width(), size.height()));
            awaitTask(state->openWithdrawal(123456));
            settle(400);
            WithdrawalScreenState *form = state->withdrawalForm();
            ASSERT_TRUE(form);
            fillAud(form);
            form->rebuild();
            settle(100);
            savePicture("withdraw", "aud");

            for (int i = 0; i < int(form->currencies().size()); ++i)
                if (form->currencies()[size_t(i)].code == "JPY")
                    form->selectCurrency(i);
            form->setName("Ann");
            form->setSecond(" ");
            awaitTask(form->submit());
            settle(100);
            // Down to the fields with their messages.
            QQuickItem *body = find("withdraw-body");
            ASSERT_TRUE(body);
            body->setProperty("contentY", body->property("contentHeight").toReal() - body->height());
            settle(100);
            savePicture("withdraw", "jpy-errors");
            body->setProperty("contentY", 0);

            for (int i = 0; i < int(form->currencies().size()); ++i)
                if (form->currencies()[size_t(i)].code == "CNY")
                    form->selectCurrency(i);
            form->setName("Li Wei");
            form->setFirst("li.wei@pay.example");
            form->rebuild();
            settle(100);
            EXPECT_TRUE(visible("withdraw-notice"));
            savePicture("withdraw", "cny");

            form->toggleList();
            settle(100);
            EXPECT_TRUE(visible("withdraw-currency-list"));
            savePicture("withdraw", "list");
            closeAppDialog(form);
            settle(300);
        }
    }
    AppTheme::instance().setThemeMode("system");
}

} // namespace
