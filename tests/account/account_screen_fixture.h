#pragma once
// The account screens in the root view against the fake backend: the newest banner, virtual
// time run in frames, and typing into a code input.
#include "testkit/keyboard.h"
#include "testkit/root_view_fixture.h"

#include "l10n/app_localizations.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/tap_throttle.h"
#include "shell/kit/verification_code.h"

namespace tv::test {

class AccountScreenTest : public RootViewTest {
protected:
    // A fresh install signs in as a guest without asking, and the start-up screen leaves on its
    // own once the start-up has run: a test navigates after both, or it races them.
    void waitForStartUp()
    {
        ASSERT_TRUE(waitUntil([&] { return root->apiProvider()->isGuest(); }, 10000));
        // On the virtual clock it stays until time moves, and then it is already replaced.
        if (!virtualTime) {
            ASSERT_TRUE(waitUntil([&] { return appRouter().path() != "/"; }, 10000));
        }
        settle(50);
    }
    // The session is this account's, not a guest's: shown with its id, and the token read back
    // from the secret store (as a restart would) is the shown one and the backend's for it.
    ::testing::AssertionResult signedInAs(const QString &identifier)
    {
        ApiProvider *p = root->apiProvider();
        const Json *account = backend.account(identifier);
        if (!account)
            return ::testing::AssertionFailure() << "no account " << identifier.toStdString();
        const std::string id = (*account)["user"].value("id", std::string());
        if (!p->isAuthenticated() || p->isGuest())
            return ::testing::AssertionFailure() << "not signed in as an account (guest: " << p->isGuest() << ")";
        if (!p->user() || p->user()->value("id", std::string()) != id)
            return ::testing::AssertionFailure() << "shown user " << (p->user() ? p->user()->dump() : "none");
        const std::optional<QString> stored = awaitTask(secrets->readToken());
        if (!stored || stored != p->authToken())
            return ::testing::AssertionFailure() << "stored token " << stored.value_or("none").toStdString();
        const Json *owner = backend.accountForToken(*stored);
        if (!owner || (*owner)["user"].value("id", std::string()) != id)
            return ::testing::AssertionFailure() << "the stored token is not the account's";
        if (!prefs->getString(prefkeys::currentUser).value_or(QString()).contains(QString::fromStdString(id)))
            return ::testing::AssertionFailure() << "the stored user is not the account";
        return ::testing::AssertionSuccess();
    }
    const AppLocalizations &texts() const { return *Localization::instance()->texts(); }
    // The newest banner text (a waiting one replaces the visible one).
    QString banner() const { return newestBanner(); }
    void hideBanner()
    {
        BannerHost *host = BannerHost::forWindow(window.get());
        host->hide(host->bannerId());
    }
    static void typeCode(VerificationCodeInputState *input, const QString &digits, int from = 0)
    {
        for (int i = 0; i < digits.size(); ++i)
            input->boxEdited(from + i, digits.mid(i, 1));
    }
    // Runs virtual time forward in frames, letting the views and network work in between.
    void advance(Millis by, Millis step = Millis(20))
    {
        for (Millis done{0}; done < by; done += step) {
            clock.advance(step);
            settle(2);
        }
    }
};

} // namespace tv::test
