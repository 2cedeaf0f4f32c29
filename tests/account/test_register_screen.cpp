// The registration screen in the root view against the fake backend: both sign-up modes, the
// form's checks and banners, the mailed code with its resend countdown, the way out (also back
// to a purchase that opened it) and pictures.
#include "account_screen_fixture.h"

#include <QAccessible>
#include <QQuickItem>

#include "account/login_screen.h"
#include "account/register_screen.h"
#include "session/catalogue_holder.h"

using namespace tv;
using namespace tv::test;

namespace {

class RegisterScreenTest : public AccountScreenTest {
protected:
    // The root view on `location` ("/register" pushed over the sign-in screen by default, as
    // the sign-in screen's link does); the state object of the screen.
    RegisterScreenState *openRegister(int w = 1440, int h = 900, const QString &under = "/login",
                                      const QString &location = "/register")
    {
        startService();
        showRoot(w, h);
        waitForStartUp();
        appRouter().go(under);
        settle(400);
        pushed = std::make_unique<QCoro::Task<QVariant>>(appRouter().push(location));
        settle(400);
        state = findIn<RegisterScreenState>(window->contentItem(), "register-state");
        registrations = backend.requestCount("/auth/register"); // the guest's
        return state;
    }
    VerificationCodeInputState *codeInput() const { return qobject_cast<VerificationCodeInputState *>(state->codeInputObject()); }
    // The user ticks both consent boxes, which start clear.
    void giveConsent()
    {
        state->setAgeConfirmed(true);
        state->setTermsAccepted(true);
    }
    void fillUsernameForm(const QString &name)
    {
        state->setUsername(name);
        state->setPassword("Secret-123");
        state->setConfirmPassword("Secret-123");
        giveConsent();
    }
    // E-mail mode up to the code step.
    void openCodeStep(const QString &email = "new.pilot@tarnvale.net")
    {
        state->setMode(RegisterScreenState::SignupMode::email);
        state->setEmail(email);
        state->setPassword("Secret-123");
        state->setConfirmPassword("Secret-123");
        giveConsent();
        TapThrottle::resetForTests(); // an earlier tap of the test may still hold the button
        state->submitTapped();
        ASSERT_TRUE(waitUntil([&] { return state->showingCodeStep(); })) << qPrintable(banner());
        settle(30);
        ASSERT_TRUE(codeInput());
    }
    Json lastRegistration() const { return Json::parse(backend.lastRequest("/auth/register")->body.toStdString()); }
    // Registration requests the screen made.
    int sent() const { return backend.requestCount("/auth/register") - registrations; }
    RegisterScreenState *state = nullptr;
    int registrations = 0;
    std::unique_ptr<QCoro::Task<QVariant>> pushed;
};

// Back from the code step drops the digits typed, also when the user goes on again before the
// step has slid out.
TEST_F(RegisterScreenTest, BackFromTheCodeStepDropsTheDigitsTyped)
{
    ASSERT_TRUE(openRegister());
    for (const Millis beforeOn : {Millis(700), Millis(100)}) {
        SCOPED_TRACE(beforeOn.count());
        openCodeStep();
        if (HasFatalFailure())
            return;
        typeCode(codeInput(), "123");
        state->back();
        settle(int(beforeOn.count()));
        TapThrottle::resetForTests();
        state->submitTapped();
        ASSERT_TRUE(waitUntil([&] { return state->showingCodeStep(); })) << qPrintable(banner());
        settle(700);
        ASSERT_TRUE(codeInput());
        EXPECT_EQ(codeInput()->code(), "");
        EXPECT_EQ(codeInput()->focusIndex(), 0);
        state->back();
        settle(700);
    }
}

// A screen reader names both password fields by their labels, the typed text hidden or shown.
TEST_F(RegisterScreenTest, ThePasswordFieldsAreNamedByTheirLabels)
{
    ASSERT_TRUE(openRegister());
    const std::pair<const char *, QString> fields[] = {{"register-password", texts().password()},
                                                       {"register-confirm-password", texts().confirmPassword()}};
    for (const auto &[name, label] : fields) {
        SCOPED_TRACE(name);
        QQuickItem *outer = find(name);
        ASSERT_TRUE(outer);
        auto *field = outer->property("field").value<QQuickItem *>();
        ASSERT_TRUE(field);
        for (const bool obscured : {true, false}) {
            outer->setProperty("obscured", obscured);
            settle(20);
            QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(field);
            ASSERT_TRUE(reader);
            EXPECT_EQ(reader->text(QAccessible::Name), label) << obscured;
        }
    }
}

TEST_F(RegisterScreenTest, UserNameRegistrationSendsOnceAndLeavesAfterThePause)
{
    useVirtualTime();
    ASSERT_TRUE(openRegister());
    EXPECT_EQ(state->mode(), RegisterScreenState::SignupMode::username);
    EXPECT_FALSE(state->ageConfirmed()); // no consent is recorded before the user gives it
    EXPECT_FALSE(state->termsAccepted());
    fillUsernameForm("new_pilot-77 "); // the field keeps letters and digits only
    EXPECT_EQ(state->username(), "newpilot77");
    state->setReferralCode("mara_01-x");
    EXPECT_EQ(state->referralCode(), "MARA01-X");
    state->submitTapped();
    state->submitTapped(); // within the throttle's interval
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().registrationSuccessful(); })) << qPrintable(banner());
    EXPECT_EQ(sent(), 1);
    const Json sent = lastRegistration();
    EXPECT_EQ(sent.value("username", ""), "newpilot77");
    EXPECT_EQ(sent.value("password", ""), "Secret-123");
    EXPECT_EQ(sent.value("referrer", ""), "MARA01-X");
    EXPECT_FALSE(sent.contains("email") && !sent["email"].is_null()) << sent.dump();
    EXPECT_FALSE(root->apiProvider()->isGuest());
    EXPECT_EQ(root->apiProvider()->username().value_or(QString()), "newpilot77");
    EXPECT_TRUE(signedInAs("newpilot77"));
    advance(Millis(480));
    EXPECT_EQ(appRouter().path(), "/register");
    advance(Millis(40));
    EXPECT_TRUE(waitUntil([&] { return appRouter().path() == "/dashboard"; }));
}

TEST_F(RegisterScreenTest, FormChecksRunInOrderAndSendNothing)
{
    ASSERT_TRUE(openRegister());
    struct Case {
        const char *mode;
        const char *name; // user name or address
        const char *password;
        const char *confirmation;
        bool age;
        bool terms;
        QString fieldError; // of the first field
        QString banner;
    };
    const QString rule = texts().usernameRule();
    const QString email = texts().validEmailRequired();
    const Case cases[] = {
        {"username", "", "Secret-123", "Secret-123", true, true, texts().enterUsernameRequired(), {}},
        {"username", "pilot77", "Secret-123", "Secret-123", true, true, rule, {}},                // 7 characters
        {"username", "P123456789012345678901", "Secret-123", "Secret-123", true, true, rule, {}}, // 22
        {"email", "", "Secret-123", "Secret-123", true, true, email, {}},
        {"email", "new@tarnvale", "Secret-123", "Secret-123", true, true, email, {}},
        {"email", "new@tarnvale.net ", "Secret-123", "Secret-123", true, true, email, {}}, // as typed
        {"email", "new@tarnvale.s", "Secret-123", "Secret-123", true, true, email, {}},    // a last label of one
        // Fields first: an unticked box shows nothing while a field fails.
        {"username", "newpilot77", "Secret1", "Secret1", false, false, {}, {}},
        {"username", "newpilot77", "Secret-123", "", false, true, {}, {}},
        // Then the age box, before the terms box.
        {"username", "newpilot77", "Secret-123", "Secret-123", false, false, {}, texts().confirmAgeRequired()},
        {"email", "new@tarnvale.net", "Secret-123", "Secret-123", true, false, {}, texts().acceptTermsRequired()},
    };
    for (const Case &c : cases) {
        hideBanner();
        settle(300);
        state->selectMode(c.mode);
        if (QString(c.mode) == "email")
            state->setEmail(c.name);
        else
            state->setUsername(c.name);
        state->setPassword(c.password);
        state->setConfirmPassword(c.confirmation);
        state->setAgeConfirmed(c.age);
        state->setTermsAccepted(c.terms);
        EXPECT_FALSE(state->validateForSubmit()) << c.name;
        const QString fieldError = QString(c.mode) == "email" ? state->emailError() : state->usernameError();
        EXPECT_EQ(fieldError, c.fieldError) << c.name;
        EXPECT_EQ(banner(), c.banner) << c.name;
    }
    EXPECT_EQ(state->passwordError(), QString());
    state->setPassword("Secret1");
    state->setConfirmPassword("Secret2");
    state->validateForSubmit();
    EXPECT_EQ(state->passwordError(), texts().passwordTooShort());
    EXPECT_EQ(state->confirmPasswordError(), texts().passwordsDoNotMatch());
    EXPECT_EQ(sent(), 0);
}

TEST_F(RegisterScreenTest, RefusalBanners)
{
    ASSERT_TRUE(openRegister());
    struct Case {
        std::optional<Json> reply; // none: the fake's own answer (the name exists)
        QString banner;
    };
    const Case cases[] = {
        {std::nullopt, texts().usernameTaken()},
        {Json{{"code", 409}, {"message", "Sorry, ALREADY TAKEN by someone"}}, texts().usernameTaken()},
        {Json{{"code", 400}, {"message", ""}}, texts().registrationFailed()},
        {Json{{"code", 400}, {"message", "Registrations are closed today"}}, "Registrations are closed today"},
    };
    for (const Case &c : cases) {
        backend.clearKnobs();
        if (c.reply)
            backend.failRoute("POST", "/auth/register", (*c.reply)["code"].get<int>(), *c.reply);
        fillUsernameForm(FakeBackend::kFormUsername);
        awaitTask(state->registerWithUsername());
        EXPECT_EQ(banner(), c.banner);
        EXPECT_EQ(state->username(), FakeBackend::kFormUsername); // the form keeps its values
        EXPECT_EQ(appRouter().path(), "/register");
    }
    EXPECT_TRUE(root->apiProvider()->isGuest());

    // A code that cannot be sent keeps the form.
    backend.clearKnobs();
    state->setMode(RegisterScreenState::SignupMode::email);
    state->setEmail(FakeBackend::kFormMemberEmail); // taken
    awaitTask(state->sendEmailCode());
    EXPECT_FALSE(state->showingCodeStep());
    EXPECT_EQ(banner(), "Email already registered");
}

TEST_F(RegisterScreenTest, MailedCodeChecksAndRegisters)
{
    ASSERT_TRUE(openRegister());
    state->setReferralCode("mara01");
    openCodeStep();
    // The first code request: no countdown, the resend link is there at once.
    EXPECT_EQ(state->resendCountdown(), 0);
    EXPECT_EQ(state->codeError(), QString());
    EXPECT_EQ(lastRegistration().value("email", ""), "new.pilot@tarnvale.net");
    EXPECT_FALSE(lastRegistration().contains("code"));
    const int requests = backend.requestCount("/auth/register");

    // Five digits: the error line, no request; the sixth digit clears it and submits.
    typeCode(codeInput(), "00000");
    state->verifyTapped();
    settle(30);
    EXPECT_EQ(state->codeError(), texts().enterVerificationCode());
    EXPECT_EQ(backend.requestCount("/auth/register"), requests);
    typeCode(codeInput(), "0", 5);
    EXPECT_EQ(state->codeError(), QString());
    // A refused code shows under the boxes and as a banner.
    ASSERT_TRUE(waitUntil([&] { return !state->codeError().isEmpty(); }));
    EXPECT_EQ(state->codeError(), texts().invalidVerificationCode());
    EXPECT_EQ(banner(), texts().invalidVerificationCode());
    EXPECT_EQ(backend.requestCount("/auth/register"), requests + 1);
    codeInput()->clear();
    typeCode(codeInput(), "1"); // typing clears it
    EXPECT_EQ(state->codeError(), QString());

    // Other refusals only as a banner; the step and its error line stay as they were.
    backend.failRoute("POST", "/auth/register", 503, Json{{"code", 503}, {"message", "Server busy"}});
    codeInput()->clear();
    typeCode(codeInput(), FakeBackend::kRegisterCode);
    ASSERT_TRUE(waitUntil([&] { return banner() == "Server busy"; })) << qPrintable(banner());
    EXPECT_EQ(state->codeError(), QString());
    EXPECT_TRUE(state->showingCodeStep());

    backend.clearKnobs();
    awaitTask(state->submitCode());
    EXPECT_EQ(banner(), texts().registrationSuccessful());
    const Json sent = lastRegistration();
    EXPECT_EQ(sent.value("code", ""), FakeBackend::kRegisterCode);
    EXPECT_EQ(sent.value("referrer", ""), "MARA01");
    EXPECT_EQ(sent.value("email", ""), "new.pilot@tarnvale.net");
    EXPECT_EQ(root->apiProvider()->email().value_or(QString()), "new.pilot@tarnvale.net");
    EXPECT_TRUE(signedInAs("new.pilot@tarnvale.net"));
    ASSERT_TRUE(waitUntil([&] { return appRouter().path() == "/dashboard"; }));
}

// The code step as a keyboard reaches it: the first box has the focus when the step opens, each
// digit fills the focused box and moves on, Backspace steps back, and the sixth digit registers.
TEST_F(RegisterScreenTest, TheCodeStepIsTypedAtTheKeyboard)
{
    ASSERT_TRUE(openRegister());
    ASSERT_TRUE(activate(window.get()));
    openCodeStep();
    QQuickItem *input = find("register-code");
    ASSERT_TRUE(input);
    EXPECT_EQ(focusedCodeBox(input), 0);
    typeKeys(window.get(), "247");
    EXPECT_EQ(focusedCodeBox(input), 3);
    QTest::keyClick(window.get(), Qt::Key_Backspace); // box 3 is empty: back to box 2
    QTest::keyClick(window.get(), Qt::Key_Backspace); // deletes the 7
    EXPECT_EQ(codeInput()->code(), "24");
    EXPECT_EQ(focusedCodeBox(input), 1);
    typeKeys(window.get(), QString(FakeBackend::kRegisterCode).mid(1)); // box 1 takes the 4 again
    EXPECT_EQ(codeInput()->code(), FakeBackend::kRegisterCode);
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().registrationSuccessful(); })) << qPrintable(banner());
    EXPECT_EQ(lastRegistration().value("code", ""), FakeBackend::kRegisterCode);
    // The pause before leaving ends within the test: a coroutine left waiting on it is never freed.
    EXPECT_TRUE(waitUntil([&] { return appRouter().path() == "/dashboard"; }));
}

// Tab through the form of a short window: every field that takes the keyboard is scrolled in.
TEST_F(RegisterScreenTest, TabToAFieldBelowTheFoldScrollsItIn)
{
    ASSERT_TRUE(openRegister(800, 600));
    ASSERT_TRUE(activate(window.get()));
    state->selectMode("email");
    settle(50);
    QQuickItem *view = find("register-form-view");
    ASSERT_TRUE(view);
    ASSERT_GT(view->property("contentHeight").toReal(), view->height());
    qreal furthest = 0;
    for (int i = 0; i < 14; ++i) {
        QTest::keyClick(window.get(), Qt::Key_Tab);
        settle(20);
        QQuickItem *focused = window->activeFocusItem();
        if (!focused || !view->isAncestorOf(focused))
            continue;
        const QRectF shown = focused->mapRectToItem(view, QRectF(0, 0, focused->width(), focused->height()));
        EXPECT_GE(shown.top(), -1) << i << qPrintable(focused->objectName());
        EXPECT_LE(shown.bottom(), view->height() + 1) << i << qPrintable(focused->objectName());
        furthest = std::max(furthest, view->property("contentY").toReal());
    }
    EXPECT_GT(furthest, 0); // some field lay below the fold
}

// Tab from the referral code goes on in reading order through both consent boxes, the two
// documents and the submit button, each with its focus ring; Space ticks a box and Enter on the
// button sends the code, on the real window.
TEST_F(RegisterScreenTest, TabFromTheReferralCodeReachesTheConsentsAndTheSubmitButton)
{
    ASSERT_TRUE(openRegister());
    ASSERT_TRUE(activate(window.get()));
    state->selectMode("email");
    state->setEmail("new.pilot@tarnvale.net");
    state->setPassword("Secret-123");
    state->setConfirmPassword("Secret-123");
    settle(50);
    ASSERT_TRUE(tabTo(window.get(), find("register-referral-code")));
    for (const char *next :
         {"register-age-box", "register-terms-box", "register-terms-entry", "register-privacy-entry", "register-submit"}) {
        QTest::keyClick(window.get(), Qt::Key_Tab);
        settle(20);
        QQuickItem *focused = window->activeFocusItem();
        EXPECT_TRUE(focusIsIn(window.get(), find(next)))
            << next << " expected, focus on " << qPrintable(focused ? focused->objectName() : "nothing");
        EXPECT_TRUE(focusShows(window.get())) << next;
    }
    ASSERT_FALSE(state->ageConfirmed());
    ASSERT_TRUE(tabTo(window.get(), find("register-age-box"), 10, true));
    QTest::keyClick(window.get(), Qt::Key_Space);
    QTest::keyClick(window.get(), Qt::Key_Tab);
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_TRUE(state->ageConfirmed());
    EXPECT_TRUE(state->termsAccepted());
    ASSERT_TRUE(tabTo(window.get(), find("register-submit")));
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return state->showingCodeStep(); })) << qPrintable(banner());
    // The code step takes the digits at once.
    ASSERT_TRUE(settleUntil([&] { return focusedCodeBox(find("register-code")) == 0; }, 2000));
}

TEST_F(RegisterScreenTest, ResendCountdownOnTheVirtualClock)
{
    useVirtualTime();
    ASSERT_TRUE(openRegister());
    openCodeStep();
    const int first = backend.requestCount("/auth/register");
    state->resendTapped();
    ASSERT_TRUE(waitUntil([&] { return state->resendCountdown() == 60; }));
    EXPECT_EQ(banner(), texts().verificationCodeSent());
    EXPECT_EQ(backend.requestCount("/auth/register"), first + 1);

    // Counting: the link stays off, taps send nothing.
    advance(Millis(1000));
    EXPECT_EQ(state->resendCountdown(), 59);
    state->resendTapped();
    settle(30);
    EXPECT_EQ(backend.requestCount("/auth/register"), first + 1);

    // Back to the form and on again: the countdown keeps going and the form keeps its text.
    state->back();
    advance(Millis(700));
    EXPECT_FALSE(state->showingCodeStep());
    EXPECT_EQ(state->email(), "new.pilot@tarnvale.net");
    EXPECT_EQ(state->resendCountdown(), 59);
    state->submitTapped();
    ASSERT_TRUE(waitUntil([&] { return state->showingCodeStep(); }));
    EXPECT_EQ(backend.requestCount("/auth/register"), first + 2);

    advance(Millis(58 * 1000), Millis(250));
    EXPECT_EQ(state->resendCountdown(), 1);
    advance(Millis(1000), Millis(250));
    EXPECT_EQ(state->resendCountdown(), 0);
    EXPECT_TRUE(state->resendTimerRunning()); // stops on the tick after
    advance(Millis(1000), Millis(250));
    EXPECT_FALSE(state->resendTimerRunning());

    // A failed resend leaves the countdown at 0; two taps within a second send once.
    backend.failRoute("POST", "/auth/register", 503, Json{{"code", 503}, {"message", "Mail is down"}});
    state->resendTapped();
    state->resendTapped();
    ASSERT_TRUE(waitUntil([&] { return banner() == "Mail is down"; })) << qPrintable(banner());
    EXPECT_EQ(state->resendCountdown(), 0);
    EXPECT_EQ(backend.requestCount("/auth/register"), first + 3);
}

TEST_F(RegisterScreenTest, RegistrationFromAPurchaseReturnsToTheShop)
{
    useVirtualTime();
    ASSERT_TRUE(openRegister(1440, 900, "/shop", "/register?from=purchase"));
    EXPECT_TRUE(state->fromPurchase());
    fillUsernameForm("buyer2024x");
    state->submitTapped();
    ASSERT_TRUE(waitUntil([&] { return banner() == texts().registrationSuccessful(); })) << qPrintable(banner());
    advance(Millis(480));
    EXPECT_EQ(appRouter().path(), "/register");
    EXPECT_FALSE(pushed->isReady());
    advance(Millis(40));
    ASSERT_TRUE(waitUntil([&] { return pushed->isReady(); }));
    EXPECT_EQ(awaitTask(std::move(*pushed)), QVariant(true));
    EXPECT_EQ(appRouter().path(), "/shop");
}

TEST_F(RegisterScreenTest, BackControl)
{
    struct Case {
        const char *under;
        const char *location;
        const char *endsOn;
        QVariant result; // what the pushed page completes with
    };
    const Case cases[] = {
        {"/shop", "/register?from=purchase", "/shop", QVariant(false)},
        {"/login", "/register", "/profile", QVariant()}, // dropped by the new stack
    };
    for (const Case &c : cases) {
        AppRouter::resetForTests();
        ASSERT_TRUE(openRegister(1440, 900, c.under, c.location));
        state->back();
        settle(30);
        EXPECT_EQ(appRouter().path(), c.endsOn);
        ASSERT_TRUE(pushed->isReady());
        EXPECT_EQ(awaitTask(std::move(*pushed)), c.result) << c.location;
        root.reset();
        window.reset();
        service.reset();
    }
    // The sign-in link goes back to a sign-in screen below; without one it opens one in its place.
    for (const QString &under : {QStringLiteral("/login"), QStringLiteral("/profile"), QStringLiteral("/dashboard")}) {
        SCOPED_TRACE(under.toStdString());
        AppRouter::resetForTests();
        ASSERT_TRUE(openRegister(1440, 900, under));
        state->signInTapped();
        settle(400);
        EXPECT_EQ(appRouter().path(), "/login");
        EXPECT_EQ(appRouter().depth(), under == "/login" ? 1 : 2);
        // Back from that sign-in screen: where the user came from (a sign-in page of its own: the
        // profile).
        auto *login = findIn<LoginScreenState>(window->contentItem(), "login-state");
        ASSERT_TRUE(login);
        login->back();
        settle(400);
        EXPECT_EQ(appRouter().path(), under == "/login" ? QStringLiteral("/profile") : under);
        root.reset();
        window.reset();
        service.reset();
    }
}

TEST_F(RegisterScreenTest, Pictures)
{
    for (const char *mode : {"light", "dark"}) {
        AppTheme::instance().setThemeMode(mode);
        for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
            AppRouter::resetForTests();
            service.reset();
            ASSERT_TRUE(openRegister(size.width(), size.height()));
            root->localStore()->setThemeMode(QString(mode) == "dark" ? LocalStore::ThemeMode::Dark
                                                                     : LocalStore::ThemeMode::Light);
            awaitTask(root->apiProvider()->catalogueHolder().loadBonuses(true));
            settle(700);
            EXPECT_TRUE(visible("register-submit"));
            EXPECT_TRUE(visible("register-notice-username"));
            EXPECT_EQ(state->referralBonusDays(), 7);
            savePicture("register", "username");

            state->setUsername("pilot");
            state->setPassword("short");
            state->setAgeConfirmed(false);
            state->submitTapped();
            settle(50);
            EXPECT_FALSE(state->usernameError().isEmpty());
            savePicture("register", "errors");

            state->selectMode("email");
            state->setAgeConfirmed(true);
            settle(50);
            EXPECT_TRUE(visible("register-notice-email"));
            EXPECT_TRUE(visible("register-email"));
            EXPECT_FALSE(visible("register-username"));
            savePicture("register", "email");

            hideBanner();
            openCodeStep();
            settle(700);
            EXPECT_TRUE(visible("register-code"));
            EXPECT_FALSE(visible("register-form-view"));
            savePicture("register", "code");

            ASSERT_TRUE(activate(window.get()));
            typeKeys(window.get(), "12");
            settle(50);
            EXPECT_EQ(focusedCodeBox(find("register-code")), 2);
            savePicture("register", "code-typing");
            state->verifyTapped();
            settle(50);
            EXPECT_TRUE(visible("register-code-error"));
            savePicture("register", "code-error");

            hideBanner();
            state->startResendCountdown();
            settle(300);
            savePicture("register", "countdown");
            root.reset();
            window.reset();
            settle(20);
        }
    }
    AppTheme::instance().setThemeMode("system");
}

} // namespace
