#pragma once
// The account screens in the root view against the fake backend: the newest banner, virtual
// time run in frames, and typing into a code input.
#include "../shell/root/keyboard.h"
#include "../shell/root/root_view_fixture.h"

#include "l10n/app_localizations.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/tap_throttle.h"
#include "shell/kit/verification_code.h"

namespace tv::test {

class AccountScreenTest : public RootViewTest {
protected:
    void SetUp() override
    {
        RootViewTest::SetUp();
        TapThrottle::resetForTests();
    }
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
