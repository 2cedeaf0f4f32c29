// The account page at "/user" in the root view against the fake backend: each way out of an
// account (password and mailed code, password alone, a guest's local sign-out), the code step's
// checks and countdown, the back control, and pictures.
#include "testkit/account_page_fixture.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include "account/delete_account_screen.h"
#include "account/profile_screen.h"
#include "core/async.h"
#include "core/log.h"
#include "plans/store_purchase_client.h"
#include "shell/kit/verification_code.h"
#include "session/wallet_holder.h"
#include "session/membership_holder.h"

using namespace tv;
using namespace tv::test;

namespace {

class DeleteAccountScreenTest : public AccountPageTest {
protected:
    // pushed: over the profile, so the back control has a page to return to.
    DeleteAccountScreenState *openAccountPage(Who who, bool pushed = false)
    {
        signInAs(who);
        open(pushed ? QStringLiteral("/profile") : QStringLiteral("/user"), width, height);
        if (pushed) {
            fireAndForget(AppRouter::instance().push(QStringLiteral("/user")), QStringLiteral("[test] "));
            settle(450);
        }
        state = findIn<DeleteAccountScreenState>(window->contentItem(), "delete-state");
        return state;
    }
    VerificationCodeInputState *codeInput() const { return qobject_cast<VerificationCodeInputState *>(state->codeInputObject()); }
    void typeCode(const QString &digits)
    {
        for (int i = 0; i < digits.size(); ++i)
            codeInput()->boxEdited(i, digits.mid(i, 1));
    }
    DeleteAccountScreenState *state = nullptr;
};

TEST_F(DeleteAccountScreenTest, SummaryOfAnEmailAccount)
{
    ASSERT_TRUE(openAccountPage(Who::member));
    awaitTask(provider()->membershipHolder().refreshMembership());
    awaitTask(provider()->walletHolder().loadReferralCode());
    settle(50);
    EXPECT_TRUE(visible("delete-summary"));
    EXPECT_EQ(state->shownName(), "Mara Member");
    EXPECT_EQ(state->avatarLetter(), "M");
    EXPECT_EQ(state->loginLabel(), texts().email());
    EXPECT_EQ(state->loginValue(), FakeBackend::kMemberEmail);
    EXPECT_EQ(textOf("delete-user-id-value"), "7c9e6679-****-e07fc1f90ae7");
    EXPECT_EQ(textOf("delete-registered-value"), "2024-01-05");
    EXPECT_TRUE(visible("delete-referral"));
    EXPECT_TRUE(state->activeMembership());
    EXPECT_TRUE(visible("delete-star-badge"));

    awaitTask(state->copyValue(provider()->userId(), texts().uidCopied()));
    EXPECT_EQ(clipboard(), "7c9e6679-7425-40de-944b-e07fc1f90ae7");
    EXPECT_EQ(banner(), texts().uidCopied());
}

// The status row follows the membership's expiry: a guest's trial running to 2030 is a trial, not
// expired, and only a passed expiry makes a membership expired.
TEST_F(DeleteAccountScreenTest, TheStatusRowReadsTheExpiry)
{
    useVirtualTime(); // 2026-01-01
    struct Case {
        const char *name;
        Who who;
        QString status;
    };
    const Case cases[] = {{"member", Who::member, texts().active()}, {"guest on a trial", Who::guest, texts().trial()}};
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!first)
            freshSession();
        first = false;
        if (c.who == Who::guest) // a trial to 2030-12-31, as every fresh guest has
            (*backend.accountForToken(FakeBackend::kGuestToken))["membership"] = backend.state()["guest_account"]["membership"];
        ASSERT_TRUE(openAccountPage(c.who));
        awaitTask(provider()->membershipHolder().refreshMembership());
        settle(50);
        EXPECT_EQ(state->membershipStatus(), c.status);
        EXPECT_EQ(textOf("delete-membership-value"), c.status);
        EXPECT_TRUE(state->membershipRunning());
        if (c.who == Who::guest)
            savePicture("delete-account", "guest-trial");
    }
    // Past the trial's end.
    clock.setWallTime(Instant::fromMillisSinceEpoch(1924992000000, true)); // 2031-01-01
    EXPECT_EQ(state->membershipStatus(), texts().expired());
    EXPECT_FALSE(state->membershipRunning());
}

TEST_F(DeleteAccountScreenTest, AnEmailAccountIsDeletedWithItsPasswordAndTheMailedCode)
{
    useVirtualTime();
    ASSERT_TRUE(openAccountPage(Who::member));
    awaitTask(state->startDeletion(false));
    EXPECT_TRUE(state->showingSteps());
    EXPECT_FALSE(state->showingCodeStep());
    EXPECT_FALSE(visible("delete-username-notice"));

    // No password: no request. A wrong one: the server's message, and the step stays.
    awaitTask(state->continueDeletion());
    EXPECT_EQ(banner(), texts().enterYourPassword());
    state->setPassword("wrong-pass");
    awaitTask(state->continueDeletion());
    EXPECT_FALSE(state->showingCodeStep());
    EXPECT_FALSE(banner().isEmpty());
    EXPECT_NE(banner(), texts().enterYourPassword());

    state->setPassword(FakeBackend::kMemberPassword);
    awaitTask(state->continueDeletion());
    ASSERT_TRUE(state->showingCodeStep());
    settle(30);
    ASSERT_TRUE(codeInput());
    EXPECT_EQ(state->resendCountdown(), 0); // the first resend needs no wait

    // The resend starts the countdown on the virtual clock.
    awaitTask(state->resendDeletionCode());
    EXPECT_EQ(state->resendCountdown(), 60);
    EXPECT_EQ(banner(), texts().verificationCodeSent());
    advance(Millis(1000));
    EXPECT_EQ(state->resendCountdown(), 59);
    const int requests = backend.requestCount("/auth/delete");
    awaitTask(state->resendDeletionCode()); // refused while counting
    EXPECT_EQ(backend.requestCount("/auth/delete"), requests);

    // Five digits: the inline request, nothing sent; an edit clears it.
    typeCode("11223");
    awaitTask(state->verifyAndDelete());
    EXPECT_EQ(state->codeError(), texts().enterVerificationCode());
    EXPECT_EQ(backend.requestCount("/auth/delete"), requests);
    state->codeEdited();
    EXPECT_TRUE(state->codeError().isEmpty());

    // A wrong code: the invalid-code line and the server's message.
    typeCode("000000");
    EXPECT_TRUE(waitUntil([&] { return !state->codeError().isEmpty(); }));
    EXPECT_EQ(state->codeError(), texts().invalidVerificationCode());
    EXPECT_TRUE(provider()->isAuthenticated());

    // The right one, completed by the sixth digit: deleted, then the profile after the pause.
    state->codeEdited();
    typeCode(FakeBackend::kDeleteCode);
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().accountDeleted(); }));
    EXPECT_FALSE(provider()->isAuthenticated());
    EXPECT_EQ(backend.account(FakeBackend::kMemberEmail), nullptr);
    advance(Millis(460));
    EXPECT_EQ(appRouter().path(), "/user");
    advance(Millis(60));
    EXPECT_TRUE(waitUntil([] { return appRouter().location().uri() == "/profile"; }));
}

// The code step as a keyboard reaches it: the first box has the focus, digits move it on, and the
// sixth digit deletes; also when the delayed focus of the step comes after the first digits.
TEST_F(DeleteAccountScreenTest, TheCodeIsTypedAtTheKeyboard)
{
    ASSERT_TRUE(openAccountPage(Who::member));
    ASSERT_TRUE(activate(window.get()));
    awaitTask(state->startDeletion(false));
    state->setPassword(FakeBackend::kMemberPassword);
    awaitTask(state->continueDeletion());
    ASSERT_TRUE(state->showingCodeStep());
    settle(20);
    QQuickItem *input = find("delete-code");
    EXPECT_EQ(focusedCodeBox(input), 0);
    const QString code = FakeBackend::kDeleteCode;
    typeKeys(window.get(), code.left(2));
    settle(400); // the step's own focus request comes and leaves the typed digits be
    EXPECT_EQ(focusedCodeBox(input), 2);
    typeKeys(window.get(), code.mid(2));
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().accountDeleted(); })) << qPrintable(banner());
    EXPECT_EQ(backend.account(FakeBackend::kMemberEmail), nullptr);
    // The pause after the deletion ends within the test: a coroutine left waiting on it is never freed.
    EXPECT_TRUE(waitUntil([] { return appRouter().location().uri() == "/profile"; }));
}

TEST_F(DeleteAccountScreenTest, TheLastDigitEnteredAgainWhileDeletingSendsNothingMore)
{
    ASSERT_TRUE(openAccountPage(Who::member));
    awaitTask(state->startDeletion(false));
    state->setPassword(FakeBackend::kMemberPassword);
    awaitTask(state->continueDeletion());
    ASSERT_TRUE(state->showingCodeStep());
    settle(30);
    ASSERT_TRUE(codeInput());
    const int requests = backend.requestCount("/auth/delete");
    backend.holdRoute("POST", "/auth/delete");
    typeCode(FakeBackend::kDeleteCode);
    ASSERT_TRUE(backend.server().waitForHeld(1));
    const QString last = QString::fromLatin1(FakeBackend::kDeleteCode).right(1);
    codeInput()->boxEdited(5, last + last); // the last digit typed again into its filled box
    settle(50);
    backend.server().releaseAll();
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().accountDeleted(); })) << qPrintable(banner());
    settle(50);
    EXPECT_EQ(backend.requestCount("/auth/delete") - requests, 1);
    EXPECT_TRUE(waitUntil([] { return appRouter().location().uri() == "/profile"; }));
}

TEST_F(DeleteAccountScreenTest, AUsernameAccountIsDeletedWithItsPasswordAlone)
{
    useVirtualTime();
    ASSERT_TRUE(openAccountPage(Who::pilot));
    EXPECT_EQ(state->loginLabel(), texts().username());
    EXPECT_EQ(state->loginValue(), FakeBackend::kUsername);
    awaitTask(state->startDeletion(false));
    settle(30);
    EXPECT_TRUE(visible("delete-username-notice"));

    state->setPassword("Wrong-pass1");
    awaitTask(state->continueDeletion());
    EXPECT_FALSE(banner().isEmpty());
    EXPECT_TRUE(provider()->isAuthenticated());
    EXPECT_FALSE(state->showingCodeStep());

    // The action ends only after its pause on the virtual clock, so it is not awaited here.
    state->setPassword(FakeBackend::kUsernamePassword);
    fireAndForget(state->continueDeletion(), QStringLiteral("[test] "));
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().accountDeleted(); }));
    EXPECT_FALSE(state->showingCodeStep());
    EXPECT_FALSE(provider()->isAuthenticated());
    EXPECT_EQ(backend.account(FakeBackend::kUsername), nullptr);
    const auto sent = Json::parse(backend.lastRequest("/auth/delete")->body.toStdString());
    EXPECT_FALSE(sent.contains("code")) << sent.dump();
    advance(Millis(520));
    EXPECT_TRUE(waitUntil([] { return appRouter().location().uri() == "/profile"; }));
}

// A store purchase of the account that the server has not credited yet: the password step names
// its order and says what to do, and the deletion leaves its record on this device for support.
TEST_F(DeleteAccountScreenTest, TheDeletionNamesAHeldStorePurchaseAndKeepsItsRecord)
{
    useVirtualTime();
    QTemporaryDir storeDir;
    const QString heldFile = storeDir.filePath("held_transactions.json");
    AppleIAP::setHeldFile(heldFile);
    AppleIAP::resetInstance();
    ASSERT_TRUE(openAccountPage(Who::pilot));
    const QString account = provider()->userId();
    ASSERT_FALSE(account.isEmpty());
    const Json held = {{account.toStdString(), {{"ord-6107", {{"transaction", "2000000042"}}}}},
                       {"another-account", {{"ord-6200", {{"transaction", "2000000077"}}}}}};
    {
        QFile file(heldFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(held.dump()));
    }
    awaitTask(state->startDeletion(false));
    advance(Millis(700));
    settle(100);
    EXPECT_TRUE(visible("delete-held-purchases"));
    EXPECT_EQ(state->heldPurchaseTexts(), QStringList{texts().heldStorePurchaseBeforeDeletion("ord-6107")})
        << "the account's own purchases only";
    savePicture("delete-account", "held-purchase");

    LogCapture log;
    state->setPassword(FakeBackend::kUsernamePassword);
    fireAndForget(state->continueDeletion(), QStringLiteral("[test] "));
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().accountDeleted(); }));
    EXPECT_EQ(backend.account(FakeBackend::kUsername), nullptr);
    EXPECT_TRUE(log.contains("ord-6107 (transaction 2000000042)"));
    EXPECT_EQ(AppleIAP::instance().heldTransaction("ord-6107"), "2000000042") << "kept for support";
    advance(Millis(520));
    AppleIAP::setHeldFile({});
    AppleIAP::resetInstance();
}

TEST_F(DeleteAccountScreenTest, AGuestIsOnlySignedOutOnThisDevice)
{
    ASSERT_TRUE(openAccountPage(Who::guest));
    EXPECT_EQ(state->shownName(), texts().guest());
    EXPECT_EQ(state->loginValue(), texts().notAvailable());
    awaitTask(state->startDeletion(true));
    EXPECT_FALSE(provider()->isAuthenticated());
    EXPECT_FALSE(state->showingSteps());
    EXPECT_EQ(backend.requestCount("/auth/delete"), 0);
    EXPECT_TRUE(backend.accountForToken(FakeBackend::kGuestToken)); // nothing asked of the server
    EXPECT_TRUE(waitUntil([] { return appRouter().location().uri() == "/profile"; }));
}

// The login row of each kind of account says what the account signs in with, as the profile's
// card does; a guest signs in with neither, and no sentence stands in for a username.
TEST_F(DeleteAccountScreenTest, TheLoginRowNamesWhatEachAccountSignsInWith)
{
    const struct {
        Who who;
        QString label;
        QString value;
    } cases[] = {
        {Who::guest, texts().username(), texts().notAvailable()},
        {Who::pilot, texts().username(), QString::fromLatin1(FakeBackend::kUsername)},
        {Who::member, texts().email(), QString::fromLatin1(FakeBackend::kMemberEmail)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        freshSession();
        ASSERT_TRUE(openAccountPage(c.who, true));
        EXPECT_EQ(state->loginLabel(), c.label);
        EXPECT_EQ(state->loginValue(), c.value);
        auto *profile = findIn<ProfileScreenState>(window->contentItem(), "profile-state");
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->identifierLabel(), c.label);
        EXPECT_EQ(profile->identifierValue(), c.value);
    }
}

// The route's guard sends a signed-out visitor to the sign-in page before this page is built; a
// session that ends while the page is open sends the user to the profile's login guide.
TEST_F(DeleteAccountScreenTest, SignedOutGoesToTheProfilesLoginGuide)
{
    EXPECT_FALSE(openAccountPage(Who::nobody));
    EXPECT_EQ(appRouter().path(), "/login");

    freshSession();
    ASSERT_TRUE(openAccountPage(Who::member, true));
    awaitTask(provider()->logout(true));
    EXPECT_TRUE(waitUntil([] { return appRouter().location().uri() == "/profile?showLoginGuide=true"; }));
}

TEST_F(DeleteAccountScreenTest, BackFromTheCodeStepKeepsThePassword)
{
    ASSERT_TRUE(openAccountPage(Who::member, true));
    awaitTask(state->startDeletion(false));
    state->setPassword(FakeBackend::kMemberPassword);
    awaitTask(state->continueDeletion());
    ASSERT_TRUE(state->showingCodeStep());
    settle(30);
    typeCode("12");
    state->back();
    EXPECT_TRUE(waitUntil([&] { return !state->showingCodeStep(); }));
    EXPECT_EQ(state->password(), FakeBackend::kMemberPassword);
    EXPECT_TRUE(codeInput()->code().isEmpty());
    EXPECT_TRUE(state->showingSteps());
    // A second continue mails a new code without retyping.
    const int sent = backend.requestCount("/auth/delete");
    awaitTask(state->continueDeletion());
    EXPECT_TRUE(state->showingCodeStep());
    EXPECT_EQ(backend.requestCount("/auth/delete"), sent + 1);

    // From the password step back to the summary: the password goes.
    state->back();
    EXPECT_TRUE(waitUntil([&] { return !state->showingCodeStep(); }));
    settle(700);
    state->back();
    EXPECT_FALSE(state->showingSteps());
    EXPECT_TRUE(state->password().isEmpty());
    // From the summary the page closes.
    state->back();
    EXPECT_TRUE(waitUntil([] { return appRouter().path() == "/profile"; }));
}

TEST_F(DeleteAccountScreenTest, Pictures)
{
    inEveryLook([&] {
        freshSession();
        ASSERT_TRUE(openAccountPage(Who::member));
        useLook();
        awaitTask(provider()->membershipHolder().refreshMembership());
        awaitTask(provider()->walletHolder().loadReferralCode());
        settle(300);
        savePicture("delete-account", "summary");
        awaitTask(state->startDeletion(false));
        settle(700);
        savePicture("delete-account", "password");
        state->setPassword(FakeBackend::kMemberPassword);
        awaitTask(state->continueDeletion());
        settle(700);
        EXPECT_TRUE(visible("delete-code"));
        ASSERT_TRUE(activate(window.get()));
        typeKeys(window.get(), "11");
        settle(100);
        EXPECT_EQ(focusedCodeBox(find("delete-code")), 2);
        savePicture("delete-account", "code-typing");
        typeKeys(window.get(), "223");
        awaitTask(state->verifyAndDelete());
        settle(100);
        savePicture("delete-account", "code");

        freshSession();
        ASSERT_TRUE(openAccountPage(Who::pilot));
        useLook();
        awaitTask(state->startDeletion(false));
        settle(700);
        savePicture("delete-account", "username");

        freshSession();
        ASSERT_TRUE(openAccountPage(Who::guest));
        useLook();
        settle(300);
        savePicture("delete-account", "guest");
    });
}

// The profile's frame stays under the deletion page it opened: its rail keeps Profile lit while
// the page slides in, all the while the deletion runs, and on the profile shown afterwards.
TEST_F(DeleteAccountScreenTest, TheRailKeepsProfileLitUnderTheDeletionPageAndAfterIt)
{
    signInAs(Who::pilot);
    open(QStringLiteral("/profile"), width, height);
    const auto litTabs = [this] {
        QStringList lit;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (!item || !item->isVisible())
                return;
            if (item->objectName().startsWith("shell-rail-tab-") && item->property("current").toBool())
                lit << item->objectName();
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(window->contentItem());
        return lit.join(',').toStdString();
    };
    const std::string profileLit = "shell-rail-tab-2";
    ASSERT_EQ(litTabs(), profileLit);
    QQuickItem *entry = find("profile-account-information");
    ASSERT_TRUE(entry && entry->isVisible());
    const QPointF at = entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
    settle(100); // mid-slide
    EXPECT_EQ(appRouter().path(), "/user");
    EXPECT_EQ(litTabs(), profileLit);
    settle(400);
    state = findIn<DeleteAccountScreenState>(window->contentItem(), "delete-state");
    ASSERT_TRUE(state);
    EXPECT_EQ(litTabs(), profileLit);

    awaitTask(state->startDeletion(false));
    state->setPassword(FakeBackend::kUsernamePassword);
    fireAndForget(state->continueDeletion(), QStringLiteral("[test] "));
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().accountDeleted(); }));
    EXPECT_EQ(litTabs(), profileLit);
    EXPECT_TRUE(waitUntil([] { return appRouter().location().uri() == "/profile"; }));
    settle(450);
    EXPECT_EQ(litTabs(), profileLit);
}

} // namespace
