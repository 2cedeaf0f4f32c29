#pragma once
// The wallet page of the signed-in member in the root view against the fake backend, with the
// withdrawal form's helpers.
#include "testkit/root_view_fixture.h"

#include "l10n/app_localizations.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/tap_throttle.h"
#include "wallet/wallet_screen.h"
#include "wallet/withdrawal_mark.h"
#include "wallet/withdrawal_screen.h"
#include "testkit/fake_backend.h"
#include "testkit/process_state.h"
#include "session/wallet_holder.h"
#include "session/catalogue_holder.h"

namespace tv::test {

class WalletScreenTest : public RootViewTest {
protected:
    void SetUp() override
    {
        RootViewTest::SetUp();
        // Each test's withdrawals on their way are its own.
        WithdrawalMark::setMarkFile(dir.filePath("withdrawals_sent.json"));
        member = backend.account(FakeBackend::kMemberEmail);
        ASSERT_TRUE(member);
    }
    void TearDown() override
    {
        RootViewTest::TearDown();
        WithdrawalMark::setMarkFile({});
    }
    // The signed-in member on "/wallet", once its wallet has loaded.
    WalletScreenState *openWallet(int w = 1440, int h = 900, const char *token = FakeBackend::kMemberToken)
    {
        storeSignedInMember(token);
        startService();
        showRoot(w, h);
        // The route asks for a signed-in user; the start-up screen goes to the dashboard when
        // it is done, even if another page has replaced it meanwhile.
        EXPECT_TRUE(waitUntil([&] { return root->apiProvider()->isAuthenticated(); }));
        EXPECT_TRUE(waitUntil(
            [&] {
                if (virtualTime)
                    clock.advance(Millis(50)); // the start-up screen's own timers
                return appRouter().path() == "/dashboard";
            },
            15000));
        appRouter().go("/wallet");
        const bool shown = waitUntil([&] {
            state = findIn<WalletScreenState>(window->contentItem(), "wallet-state");
            return state != nullptr;
        });
        EXPECT_TRUE(shown);
        if (!state)
            return nullptr;
        // The page loads once when it is first shown, maybe before the session is back, and the
        // holder's busy flag is shared with other loads: wait for a load of our own.
        awaitTask(state->loadWalletData());
        settle(600); // the page transition and the entry fade
        return state;
    }
    const AppLocalizations &texts() const { return *Localization::instance()->texts(); }
    QString banner() const { return newestBanner(); }
    // Opens the form over a wallet holding `available` cents; its state. `again`: over the wallet
    // page as it is shown now (after a change of session), not a new start.
    WithdrawalScreenState *openForm(std::int64_t available = 123456, bool again = false)
    {
        (*member)["balance"]["available_balance"] = available;
        if (!(again ? reopenWallet() : openWallet()))
            return nullptr;
        awaitTask(state->openWithdrawal(available));
        settle(300);
        return state->withdrawalForm();
    }
    // A filled form sent to a backend that never answers, or with `held` one that holds the
    // request until released; null when it did not go out.
    WithdrawalScreenState *sendUnanswered(bool held = false)
    {
        WithdrawalScreenState *form = openForm();
        if (!form)
            return nullptr;
        fillAud(form);
        if (held)
            backend.holdRoute("PUT", "/wallet");
        else
            backend.hangRoute("PUT", "/wallet");
        form->submitTapped();
        const bool sent =
            held ? backend.server().waitForHeld(1) : waitUntil([&] { return backend.requestCount("PUT", "/wallet") == 1; });
        return sent ? form : nullptr;
    }
    void fillAud(WithdrawalScreenState *form)
    {
        form->setName("Ann Lee");
        form->setFirst("062000");
        form->setSecond("12345678");
        form->setAddress("1 George St");
        form->setCity("Sydney");
        form->setRegion("NSW");
        form->setPostcode("2000");
    }
    // Runs virtual time forward a second at a time, letting the network and views work.
    void advance(std::chrono::seconds by)
    {
        for (std::chrono::seconds done{0}; done < by; ++done) {
            clock.advance(std::chrono::seconds(1));
            settle(5);
        }
    }
    // Signs `identifier` in over whoever is signed in now.
    bool signIn(const char *identifier, const char *password)
    {
        const LoginErrorTexts outage{QStringLiteral("unreachable"), QStringLiteral("no network"), QStringLiteral("cloudflare"),
                                     QStringLiteral("bitly"),       QStringLiteral("github"),     QStringLiteral("unknown")};
        const bool ok =
            awaitTask(root->apiProvider()->login(QString::fromLatin1(identifier), QString::fromLatin1(password),
                                                 QStringLiteral("Login failed"), QStringLiteral("Connecting"), outage));
        settle(50);
        return ok;
    }
    // The wallet page as it is shown now (a new one after a change of account).
    WalletScreenState *reopenWallet()
    {
        appRouter().go("/dashboard");
        waitUntil([&] { return findIn<WalletScreenState>(window->contentItem(), "wallet-state") == nullptr; });
        appRouter().go("/wallet");
        state = nullptr;
        waitUntil([&] {
            state = findIn<WalletScreenState>(window->contentItem(), "wallet-state");
            return state != nullptr;
        });
        return state;
    }
    // The app ends: the view, the session and what the process kept in memory go.
    void endTheRun()
    {
        state = nullptr;
        root.reset();
        window.reset();
        service.reset();
        resetProcessState();
    }
    Json *member = nullptr;
    WalletScreenState *state = nullptr;
};

} // namespace tv::test
