// The sign-in screen in the root view against the fake backend: the sign-in action with its
// banners and outage texts, the password reset in two steps, the back control and pictures.
#include "account_screen_fixture.h"

#include "account/login_screen.h"
#include "backend/discovery_types.h"
#include "shell/kit/tap_throttle.h"

#include <QImage>
#include <QTest>

#include <algorithm>

using namespace tv;
using namespace tv::test;

namespace {

class LoginScreenTest : public AccountScreenTest {
protected:
    static constexpr const char *kMember = FakeBackend::kFormMemberEmail;
    // The root view on "/login"; the state object of the screen.
    LoginScreenState *openLogin(int w = 1440, int h = 900)
    {
        startService();
        showRoot(w, h);
        waitForStartUp();
        appRouter().go("/login");
        settle(400); // the start-up screen has left once the page transition is over
        state = findIn<LoginScreenState>(window->contentItem(), "login-state");
        return state;
    }
    // The page as a keyboard user meets it: the window active, and the page opened from one
    // without pop-ups (the fresh guest's notice pop-up on the dashboard below may take the focus
    // while the first opening fades in).
    LoginScreenState *openLoginAtTheKeyboard()
    {
        if (!openLogin() || !activate(window.get()))
            return nullptr;
        appRouter().go("/profile");
        settle(400);
        appRouter().go("/login");
        settle(400);
        state = findIn<LoginScreenState>(window->contentItem(), "login-state");
        return state;
    }
    VerificationCodeInputState *codeInput() const
    {
        return qobject_cast<VerificationCodeInputState *>(state->resetCodeInputObject());
    }
    void typeCode(const QString &digits) { AccountScreenTest::typeCode(codeInput(), digits); }
    // Opens the reset from the member's address and asks for the code with a new password.
    void requestResetCode()
    {
        state->setIdentifier(kMember);
        state->openPasswordReset();
        state->setNewPassword("Fresh-pass9");
        state->setConfirmPassword("Fresh-pass9");
        awaitTask(state->sendResetCode());
    }
    LoginScreenState *state = nullptr;
};

TEST_F(LoginScreenTest, SignInSendsTheTrimmedIdentifierOnceAndLeavesAfterThePause)
{
    useVirtualTime();
    ASSERT_TRUE(openLogin());
    state->setIdentifier(QStringLiteral("  %1  ").arg(kMember));
    state->setPassword(FakeBackend::kMemberPassword);
    state->signInTapped();
    state->signInTapped(); // within the throttle's interval
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().welcomeBack(); })) << qPrintable(banner());
    EXPECT_EQ(backend.requestCount("/auth/login"), 1);
    const auto sent = Json::parse(backend.lastRequest("/auth/login")->body.toStdString());
    EXPECT_EQ(sent.dump().find("  "), std::string::npos) << sent.dump();
    EXPECT_NE(sent.dump().find(kMember), std::string::npos);
    EXPECT_TRUE(signedInAs(kMember));
    // Only after the pause.
    advance(Millis(480));
    EXPECT_EQ(appRouter().path(), "/login");
    advance(Millis(40));
    EXPECT_TRUE(waitUntil([&] { return appRouter().path() == "/dashboard"; }));
}

TEST_F(LoginScreenTest, ASecondSubmitWhileSigningInSendsNothing)
{
    ASSERT_TRUE(openLogin());
    state->setIdentifier(kMember);
    state->setPassword(FakeBackend::kMemberPassword);
    backend.holdRoute("POST", "/auth/login");
    state->signInTapped();
    ASSERT_TRUE(backend.server().waitForHeld(1));
    // Enter in the password field, past the throttle's interval, while the first still runs.
    TapThrottle::resetForTests();
    state->signInTapped();
    settle(50);
    backend.server().releaseAll();
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().welcomeBack(); })) << qPrintable(banner());
    settle(50);
    EXPECT_EQ(backend.requestCount("/auth/login"), 1);
    // The pause after the greeting ends before the fixture and its clock go.
    advance(Millis(520));
    EXPECT_TRUE(waitUntil([&] { return appRouter().path() == "/dashboard"; }));
}

TEST_F(LoginScreenTest, InvalidFormShowsFieldErrorsAndSendsNothing)
{
    ASSERT_TRUE(openLogin());
    state->setIdentifier("pilot42"); // 7 characters: neither user name nor address
    state->signInTapped();
    settle(30);
    EXPECT_EQ(state->identifierError(), texts().invalidEmailOrUsername());
    EXPECT_EQ(state->passwordError(), texts().enterYourPassword());
    EXPECT_EQ(backend.requestCount("/auth/login"), 0);
    // Errors change only when the button is used again.
    state->setPassword("x");
    EXPECT_FALSE(state->passwordError().isEmpty());
}

TEST_F(LoginScreenTest, FailureBanners)
{
    ASSERT_TRUE(openLogin());
    const QString contact = LoginScreenState::supportEmail();
    state->setIdentifier(kMember);
    state->setPassword(" "); // passes the form; the server refuses it
    awaitTask(state->submitLogin());
    const QString refused = banner();
    EXPECT_FALSE(refused.isEmpty());
    EXPECT_NE(refused, texts().loginFailed());
    EXPECT_EQ(backend.requestCount("/auth/login"), 1);

    // No endpoint known: the recorded reason picks the outage text, nothing is sent.
    ApiClient::instance().networkManager().setBaseUrlForTesting(std::nullopt);
    struct Case {
        std::optional<DiscoveryFailureReason> reason;
        QString expected;
    };
    const Case cases[] = {
        {DiscoveryFailureReason::noNetwork, texts().noNetworkConnectionContact(contact)},
        {DiscoveryFailureReason::serverUnreachable, texts().serverUnreachableContact(contact)},
        {DiscoveryFailureReason::cloudflareBlocked, texts().cloudflareBlockedContact(contact)},
        {DiscoveryFailureReason::bitlyBlocked, texts().urlShortenerBlockedContact(contact)},
        {DiscoveryFailureReason::githubBlocked, texts().cdnBlockedContact(contact)},
        {std::nullopt, texts().unknownErrorContact(contact)},
    };
    for (const Case &c : cases) {
        if (c.reason)
            ApiClient::instance().recordFailure(*c.reason, std::nullopt);
        else
            ApiClient::instance().clearLastFailure();
        awaitTask(state->submitLogin());
        EXPECT_EQ(banner(), c.expected);
        EXPECT_TRUE(c.expected.endsWith(contact)) << qPrintable(c.expected);
    }
    EXPECT_EQ(backend.requestCount("/auth/login"), 1);
}

// The sign-in is taken but the account's profile cannot be read after it: the banner speaks the
// language shown, not the service's English.
TEST_F(LoginScreenTest, AProfileThatCannotBeReadAfterTheSignInIsToldInTheLanguageShown)
{
    ASSERT_TRUE(openLogin());
    ASSERT_TRUE(root->localStore()->setAppLanguage("de"));
    settle(100);
    const QString german = texts().profileReadAfterLoginFailed();
    ASSERT_NE(german, QStringLiteral("Failed to retrieve user profile after login"));
    backend.overrideRoute("POST", "/user", reply(200, Json{{"code", 0}, {"message", "ok"}}));
    state->setIdentifier(kMember);
    state->setPassword(FakeBackend::kMemberPassword);
    awaitTask(state->submitLogin());
    EXPECT_EQ(backend.requestCount("/auth/login"), 1);
    EXPECT_EQ(banner(), german);
    ASSERT_TRUE(root->localStore()->setAppLanguage("en"));
}

// Two sign-ins overlap and the other one takes the session while this one reads its profile:
// this one's failure speaks the language shown as well.
TEST_F(LoginScreenTest, TheLosingOneOfTwoOverlappingSignInsIsToldInTheLanguageShown)
{
    ASSERT_TRUE(openLogin());
    ASSERT_TRUE(root->localStore()->setAppLanguage("de"));
    settle(100);
    const QString german = texts().profileReadAfterLoginFailed();
    backend.holdRoute("POST", "/user");
    state->setIdentifier(kMember);
    state->setPassword(FakeBackend::kMemberPassword);
    auto losing = state->submitLogin();
    ASSERT_TRUE(backend.server().waitForHeld(1));
    backend.clearRoute("POST", "/user");
    ASSERT_TRUE(awaitTask(root->apiProvider()->login(FakeBackend::kFormUsername, FakeBackend::kUsernamePassword, QString(),
                                                     QString(), LoginErrorTexts{})));
    backend.server().releaseAll();
    awaitTask(std::move(losing));
    EXPECT_TRUE(signedInAs(FakeBackend::kFormUsername));
    EXPECT_EQ(banner(), german);
    ASSERT_TRUE(root->localStore()->setAppLanguage("en"));
}

// A sign-in whose token this device cannot store goes on for this run, and says so; one that
// is stored says nothing of the kind.
TEST_F(LoginScreenTest, ASignInThatCannotBeRememberedIsToldAtTheSignIn)
{
    struct RefusingSecrets : MemorySessionSecrets {
        bool refusing = false;
        QCoro::Task<void> writeToken(QString token) override
        {
            if (refusing)
                throw Exception(std::string("Cannot write the session token: No space left on device"));
            return MemorySessionSecrets::writeToken(std::move(token));
        }
    };
    auto refusing = std::make_shared<RefusingSecrets>();
    secrets = refusing;
    ASSERT_TRUE(openLogin());
    const QString told = texts().signInNotRemembered();
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "stored");
        refusing->refusing = refused;
        state->setIdentifier(refused ? FakeBackend::kFormUsername : kMember);
        state->setPassword(refused ? FakeBackend::kUsernamePassword : FakeBackend::kMemberPassword);
        awaitTask(state->submitLogin());
        settle(200);
        EXPECT_EQ(banner() == told, refused) << qPrintable(banner());
        EXPECT_TRUE(root->apiProvider()->isAuthenticated()) << "the sign-in goes on for this run";
        awaitTask(root->apiProvider()->logout(true));
        appRouter().go("/login");
        settle(400);
        state = findIn<LoginScreenState>(window->contentItem(), "login-state");
        ASSERT_TRUE(state);
    }
}

TEST_F(LoginScreenTest, ForgotPasswordCarriesOverAnAddressButNotAUserName)
{
    useVirtualTime();
    ASSERT_TRUE(openLogin());
    struct Case {
        const char *identifier;
        const char *resetEmail;
        bool explains;
    };
    const Case cases[] = {
        {" pilot4242 ", "", true},
        {" member@tarnvale.net ", "member@tarnvale.net", false},
        {"", "", false},
        {"pilot42", "pilot42", false}, // not a user name, so carried over as typed
    };
    for (const Case &c : cases) {
        BannerHost::forWindow(window.get())->hide(BannerHost::forWindow(window.get())->bannerId());
        advance(Millis(300));
        state->setIdentifier(c.identifier);
        state->openPasswordReset();
        EXPECT_TRUE(state->showingReset());
        EXPECT_EQ(state->resetEmail(), c.resetEmail) << c.identifier;
        EXPECT_EQ(banner() == texts().usernameAccountCannotReset(), c.explains) << c.identifier;
        advance(Millis(600));
        EXPECT_NEAR(state->resetProgress(), 1.0, 0.02);
        // Back at step 0 slides out, then empties the reset fields; the sign-in fields stay.
        state->setNewPassword("Secret-123");
        state->back();
        EXPECT_TRUE(state->showingReset());
        advance(Millis(620));
        EXPECT_FALSE(state->showingReset());
        EXPECT_TRUE(state->resetEmail().isEmpty());
        EXPECT_TRUE(state->newPassword().isEmpty());
        EXPECT_EQ(state->identifier(), c.identifier);
    }
    state->back();
    settle(30);
    EXPECT_EQ(appRouter().path(), "/profile");
}

TEST_F(LoginScreenTest, ResetCodeRequestChecksInOrder)
{
    ASSERT_TRUE(openLogin());
    state->openPasswordReset();
    struct Case {
        const char *email;
        const char *password;
        const char *confirmation;
        QString banner;
    };
    const Case cases[] = {
        {"pilot4242", "Secret-123", "Secret-123", QString()}, // field error only
        {kMember, "short1", "short2", texts().passwordsDoNotMatch()},
        {kMember, "short12", "short12", texts().passwordTooShort()},
    };
    for (const Case &c : cases) {
        state->setResetEmail(c.email);
        state->setNewPassword(c.password);
        state->setConfirmPassword(c.confirmation);
        awaitTask(state->sendResetCode());
        if (!c.banner.isEmpty()) {
            EXPECT_EQ(banner(), c.banner) << c.password;
        }
        EXPECT_EQ(state->resetStep(), 0);
    }
    EXPECT_EQ(state->resetEmailError(), QString());
    EXPECT_EQ(backend.requestCount("/auth/reset"), 0);

    state->setResetEmail("pilot4242");
    awaitTask(state->sendResetCode());
    EXPECT_EQ(state->resetEmailError(), texts().usernameAccountCannotReset());

    // The server's refusal is shown and the step stays.
    backend.failRoute("POST", "/auth/reset", 400, Json{{"code", 400}, {"message", "No such account"}});
    state->setResetEmail("nobody@tarnvale.example");
    state->setNewPassword("Secret-123");
    state->setConfirmPassword("Secret-123");
    awaitTask(state->sendResetCode());
    EXPECT_EQ(state->resetStep(), 0);
    EXPECT_FALSE(banner().isEmpty());
    EXPECT_NE(banner(), texts().verificationCodeSent());
}

TEST_F(LoginScreenTest, ResetWithTheMailedCodeSignsInAndGoesToTheDashboard)
{
    ASSERT_TRUE(openLogin());
    requestResetCode();
    EXPECT_EQ(banner(), texts().verificationCodeSent());
    ASSERT_EQ(state->resetStep(), 1);
    settle(30);
    ASSERT_TRUE(codeInput());

    // Back at step 1 keeps the details; sending again comes back to the code.
    state->back();
    EXPECT_EQ(state->resetStep(), 0);
    EXPECT_EQ(state->resetEmail(), kMember);
    EXPECT_EQ(state->newPassword(), "Fresh-pass9");
    awaitTask(state->sendResetCode());
    ASSERT_EQ(state->resetStep(), 1);
    const int requests = backend.requestCount("/auth/reset");

    // Five digits are refused without a request.
    typeCode(QString(FakeBackend::kResetCode).left(5));
    awaitTask(state->confirmReset());
    EXPECT_EQ(banner(), texts().enterVerificationCode());
    EXPECT_EQ(backend.requestCount("/auth/reset"), requests);

    // The sixth digit submits at once.
    codeInput()->boxEdited(5, QString(FakeBackend::kResetCode).right(1));
    ASSERT_TRUE(waitUntil([&] { return appRouter().path() == "/dashboard"; }));
    EXPECT_TRUE(signedInAs(kMember));
    EXPECT_EQ(backend.requestCount("/auth/reset"), requests + 1);
}

// Back from the code step drops the digits typed with the input: the next code is typed from the
// first box, not behind the old digits.
TEST_F(LoginScreenTest, BackFromTheCodeStepDropsTheDigitsTyped)
{
    ASSERT_TRUE(openLogin());
    requestResetCode();
    ASSERT_EQ(state->resetStep(), 1);
    settle(30);
    typeCode("123");
    state->back();
    ASSERT_EQ(state->resetStep(), 0);
    awaitTask(state->sendResetCode());
    ASSERT_EQ(state->resetStep(), 1);
    settle(30);
    ASSERT_TRUE(codeInput());
    EXPECT_EQ(codeInput()->code(), "");
    EXPECT_EQ(codeInput()->focusIndex(), 0);
    typeCode(FakeBackend::kResetCode);
    ASSERT_TRUE(waitUntil([&] { return appRouter().path() == "/dashboard"; })) << qPrintable(banner());
}

// The banner of a finished reset stays readable over the notice pop-up that the dashboard then
// opens: it is drawn above the pop-up's dim layer, in its own colour.
TEST_F(LoginScreenTest, TheResetBannerShowsAboveTheNoticePopUpsDim)
{
    useVirtualTime();
    // Notices the account has not been shown, so the dashboard pops one up.
    (*backend.account(kMember))["notices"] = (*backend.account(FakeBackend::kMemberEmail))["notices"];
    ASSERT_TRUE(openLogin());
    requestResetCode();
    ASSERT_EQ(state->resetStep(), 1);
    settle(30);
    typeCode(QString::fromLatin1(FakeBackend::kResetCode));
    ASSERT_TRUE(waitUntil([&] { return appRouter().path() == "/dashboard"; }));
    // The code's banner leaves and the reset's takes its place.
    advance(Millis(400));
    ASSERT_TRUE(settleUntil(
        [&] {
            QObject *popup = findObject("notice-popup-dialog");
            return popup && popup->property("opened").toBool();
        },
        10000));
    settle(400); // the banner's rise and the pop-up's fade-in
    ASSERT_EQ(banner(), texts().passwordResetDone());
    QQuickItem *shown = find("message-banner");
    ASSERT_TRUE(shown && shown->isVisible());
    const QImage picture = window->grabWindow();
    savePicture("login", "reset-banner-over-notice");
    // In the banner's end padding, clear of its icon and text.
    const QPointF at = shown->mapToScene(QPointF(shown->width() - 5, shown->height() / 2));
    const QColor seen = picture.pixelColor(int(at.x()), int(at.y()));
    const QColor own = BannerHost::forWindow(window.get())->background();
    EXPECT_LE(
        std::max({std::abs(seen.red() - own.red()), std::abs(seen.green() - own.green()), std::abs(seen.blue() - own.blue())}), 3)
        << qPrintable(seen.name()) << " instead of " << qPrintable(own.name());
}

TEST_F(LoginScreenTest, WrongCodeKeepsTheStep)
{
    ASSERT_TRUE(openLogin());
    requestResetCode();
    ASSERT_EQ(state->resetStep(), 1);
    settle(30);
    typeCode("000000");
    ASSERT_TRUE(waitUntil([&] { return !banner().isEmpty() && banner() != texts().verificationCodeSent(); }));
    settle(50);
    EXPECT_EQ(state->resetStep(), 1);
    EXPECT_EQ(codeInput()->code(), "000000");
    EXPECT_EQ(appRouter().path(), "/login");
    EXPECT_NE(root->apiProvider()->email().value_or(QString()), kMember);
}

// The page opens ready for typing, on the real window: the identifier field holds the focus,
// Enter there moves on to the password, and Enter in the password signs in.
TEST_F(LoginScreenTest, TheKeyboardSignsInFromTheFirstKey)
{
    ASSERT_TRUE(openLoginAtTheKeyboard());
    ASSERT_TRUE(focusIsIn(window.get(), find("login-identifier")));
    typeKeys(window.get(), kMember);
    EXPECT_EQ(state->identifier(), kMember);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(focusIsIn(window.get(), find("login-password")));
    EXPECT_EQ(backend.requestCount("/auth/login"), 0);
    typeKeys(window.get(), FakeBackend::kMemberPassword);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().welcomeBack(); })) << qPrintable(banner());
    EXPECT_EQ(backend.requestCount("/auth/login"), 1);
    EXPECT_TRUE(signedInAs(kMember));
    EXPECT_TRUE(waitUntil([&] { return appRouter().path() == "/dashboard"; }));
}

// The reset by keyboard: Tab to "Forgot Password?" and Enter open it with the address focused;
// Enter moves through its fields, and in the last one asks for the code; the code step then
// takes the digits at once.
TEST_F(LoginScreenTest, EnterInTheResetFormsLastFieldAsksForTheCode)
{
    ASSERT_TRUE(openLoginAtTheKeyboard());
    typeKeys(window.get(), kMember);
    ASSERT_TRUE(tabTo(window.get(), find("login-forgot-password")));
    EXPECT_TRUE(focusShows(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(state->showingReset());
    ASSERT_TRUE(settleUntil([&] { return focusIsIn(window.get(), find("reset-email")); }, 2000));
    EXPECT_EQ(state->resetEmail(), kMember);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(focusIsIn(window.get(), find("reset-new-password")));
    typeKeys(window.get(), "Fresh-pass9");
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(focusIsIn(window.get(), find("reset-confirm-password")));
    typeKeys(window.get(), "Fresh-pass9");
    EXPECT_EQ(backend.requestCount("/auth/reset"), 0);
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return state->resetStep() == 1; })) << qPrintable(banner());
    EXPECT_EQ(backend.requestCount("/auth/reset"), 1);
    EXPECT_EQ(state->newPassword(), "Fresh-pass9");
    ASSERT_TRUE(settleUntil([&] { return focusedCodeBox(find("reset-code")) == 0; }, 2000));
    typeKeys(window.get(), FakeBackend::kResetCode);
    ASSERT_TRUE(waitUntil([&] { return appRouter().path() == "/dashboard"; }));
    EXPECT_TRUE(signedInAs(kMember));
}

// Escape goes back as the back control does: the reset panel closes, then the page leaves for
// the profile. The back control itself comes first in Tab's order, as it reads.
TEST_F(LoginScreenTest, EscapeGoesBackAsTheBackControlDoes)
{
    ASSERT_TRUE(openLogin());
    ASSERT_TRUE(activate(window.get()));
    state->openPasswordReset();
    ASSERT_TRUE(settleUntil([&] { return state->resetProgress() >= 1.0; }, 3000));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return !state->showingReset(); }, 3000));
    EXPECT_EQ(appRouter().path(), "/login");
    ASSERT_TRUE(settleUntil([&] { return focusIsIn(window.get(), find("login-identifier")); }, 2000));
    QTest::keyClick(window.get(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(focusIsIn(window.get(), find("login-back")));
    EXPECT_TRUE(focusShows(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return appRouter().path() == "/profile"; })) << qPrintable(appRouter().path());
}

TEST_F(LoginScreenTest, Pictures)
{
    for (const char *mode : {"light", "dark"}) {
        AppTheme::instance().setThemeMode(mode);
        for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
            AppRouter::resetForTests();
            service.reset();
            ASSERT_TRUE(openLogin(size.width(), size.height()));
            root->localStore()->setThemeMode(QString(mode) == "dark" ? LocalStore::ThemeMode::Dark
                                                                     : LocalStore::ThemeMode::Light);
            settle(900);
            EXPECT_TRUE(visible("login-submit"));
            savePicture("login", "empty");

            state->signInTapped();
            settle(50);
            EXPECT_FALSE(state->identifierError().isEmpty());
            savePicture("login", "errors");

            state->setIdentifier(kMember);
            state->openPasswordReset();
            settle(700);
            EXPECT_TRUE(visible("reset-email"));
            EXPECT_FALSE(visible("login-sign-in-view"));
            savePicture("reset", "details");

            state->setNewPassword("Fresh-pass9");
            state->setConfirmPassword("Fresh-pass9");
            awaitTask(state->sendResetCode());
            settle(100);
            EXPECT_TRUE(visible("reset-code"));
            savePicture("reset", "code");
            root.reset();
            window.reset();
            settle(20);
        }
    }
    AppTheme::instance().setThemeMode("system");
}

} // namespace
