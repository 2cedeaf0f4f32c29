/*
 * Supplies the profile page with its account, membership and settings values, and runs its
 * actions: logout, language, theme, support, legal documents and the full refresh. The account and
 * settings getters ask the provider or the local store at each call and keep no copy, so a change
 * shows once the view reads them again; accountChanged is sent for that after a logout or a
 * refresh. A missing provider, store or translation gives a fallback value. Coroutines that wait
 * for the provider hold it and the screen weakly, because either can go away in between.
 */
#include "account/profile_screen.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include "account/account_display.h"
#include "account/sign_in_notices.h"
#include "backend/models/support_ticket.h"
#include "backend/api_result.h"
#include "backend/models/legal_document.h"
#include "core/async.h"
#include "core/log.h"
#include "l10n/app_localizations.h"
#include "l10n/supported_locales.h"
#include "session/account_areas.h"
#include "session/api_provider.h"
#include "session/local_store.h"
#include "shell/kit/app_dialog.h"
#include "shell/kit/haptics.h"
#include "shell/kit/kit_functions.h"
#include "shell/kit/qev_messenger.h"
#include "shell/kit/tap_throttle.h"
#include "shell/nav/app_router.h"
#include "session/wallet_holder.h"
#include "session/notices_holder.h"
#include "session/membership_holder.h"
#include "session/devices_orders_holder.h"

#ifndef TARNVALE_WEBSITE
#define TARNVALE_WEBSITE "https://tarnvale.example"
#endif
#ifndef TARNVALE_WEBSITE_PLACEHOLDER
// openHomepage takes an address containing this text as not configured. With the two defaults here
// that is the case, so a tap shows a notice and opens nothing.
#define TARNVALE_WEBSITE_PLACEHOLDER ".example"
#endif

namespace tv {
namespace {

const QString kProfileTag = QStringLiteral("[Profile] ");

// The static is made at the first call and returned by reference, which is how
// setUrlLauncherForTests replaces it for the whole process.
UrlLauncher &urlLauncher()
{
    static UrlLauncher launcher = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return launcher;
}

// Takes the text as a pointer to a member function, so that nothing is called on a null t. The
// English fallback must be UTF-8.
QString textOr(const AppLocalizations *t, QString (AppLocalizations::*text)() const, const char *english)
{
    return t ? (t->*text)() : QString::fromUtf8(english);
}

} // namespace

void setUrlLauncherForTests(UrlLauncher launcher) { urlLauncher() = std::move(launcher); }

// The flags name the areas of account data this page shows. A getter that comes to read another
// area needs its flag added here.
ProfileScreenState::ProfileScreenState(QQuickItem *parent)
    : AccountPageState(QStringLiteral("/profile"),
                       area::Session | area::Membership | area::Devices | area::Referral | area::Texts | area::Settings, parent)
{
}

ProfileScreenState::~ProfileScreenState() = default;

void ProfileScreenState::setShowLoginGuide(bool on)
{
    if (on == m_showLoginGuide)
        return;
    m_showLoginGuide = on;
    emit showLoginGuideChanged();
    if (on)
        startPulse();
    else
        stopPulse();
}

void ProfileScreenState::firstShown()
{
    // The guide can be switched on before the page is first shown. setShowLoginGuide has then
    // started the pulse already, and a second start would begin it anew.
    if (m_showLoginGuide && !m_pulseAnimation.isRunning())
        startPulse();
}

void ProfileScreenState::startPulse()
{
    // Back and forth: one run covers 0 -> 1 -> 0, each half eased.
    m_pulseAnimation.start(
        2 * ProfileTimings::pulse,
        [this](double v) {
            // Folds one run into a rise and a fall: v = 0.25 gives 0.5, v = 0.5 gives 1 and v =
            // 0.75 gives 0.5 again. As the run holds both halves, it lasts twice
            // ProfileTimings::pulse.
            const double half = v < 0.5 ? v * 2 : (1 - v) * 2;
            // The ease-in-out curve, applied after the folding, so the pulse slows down at both
            // the low and the high end.
            m_pulse = KitFunctions::cubic(0.42, 0, 0.58, 1, half);
            emit pulseChanged();
        },
        {}, true);
}

void ProfileScreenState::stopPulse() { m_pulseAnimation.stop(); }

bool ProfileScreenState::signedIn() const
{
    const ApiProvider *p = account();
    return p && p->isAuthenticated();
}

// The order of the tests matters: guest or registered is decided only for an account that is
// signed in.
QString ProfileScreenState::accountState() const
{
    const ApiProvider *p = account();
    if (!p)
        return QStringLiteral("unavailable");
    if (!p->isAuthenticated())
        return QStringLiteral("signedOut");
    return p->isGuest() ? QStringLiteral("guest") : QStringLiteral("registered");
}

QString ProfileScreenState::cardName() const
{
    const ApiProvider *p = account();
    if (!p)
        return QString();
    return p->isGuest() ? textOr(texts(), &AppLocalizations::guest, "Guest") : p->displayName();
}

QString ProfileScreenState::identifierLabel() const { return accountLoginLabel(account(), texts()); }

QString ProfileScreenState::identifierValue() const { return accountLoginValue(account(), texts()); }

// Masked for display only; copyAccountId puts the full ID on the clipboard.
QString ProfileScreenState::shownUserId() const
{
    const ApiProvider *p = account();
    return p ? maskAccountId(p->userId()) : QString();
}

QString ProfileScreenState::registrationText() const
{
    const ApiProvider *p = account();
    return registrationDateText(p ? p->registrationDate() : std::nullopt);
}

QString ProfileScreenState::badgeWord() const
{
    const ApiProvider *p = account();
    if (!p)
        return QString();
    // badgeFrom and badgeTo pass the same two arguments to membershipBadge, so the word and its
    // colours belong to the same state. Change the three together.
    const QString word = membershipBadge(p->membershipHolder().membership(), p->membershipHolder().isRefreshingMembership()).word;
    // The badge's word in the user's language.
    const AppLocalizations *t = texts();
    // The English word serves as the key for the translation, so the comparisons must match what
    // membershipBadge returns. "Trial" becomes t->trial() in capitals; without texts it stays
    // "TRIAL", and a word not listed here is shown untranslated.
    QString shown = word;
    if (t && word == QLatin1String("Member"))
        shown = t->memberBadge();
    else if (t && word == QLatin1String("Trial"))
        shown = t->trial();
    else if (t && word == QLatin1String("Expired"))
        shown = t->expired();
    return shown.toUpper();
}

QColor ProfileScreenState::badgeFrom() const
{
    const ApiProvider *p = account();
    return p ? membershipBadge(p->membershipHolder().membership(), p->membershipHolder().isRefreshingMembership()).from
             : QColor();
}

QColor ProfileScreenState::badgeTo() const
{
    const ApiProvider *p = account();
    return p ? membershipBadge(p->membershipHolder().membership(), p->membershipHolder().isRefreshingMembership()).to : QColor();
}

bool ProfileScreenState::badgeRefreshing() const
{
    const ApiProvider *p = account();
    return p && p->membershipHolder().isRefreshingMembership();
}

QString ProfileScreenState::devicesSubtitle() const
{
    const ApiProvider *p = account();
    const QString details = textOr(texts(), &AppLocalizations::viewDetails, "View Details");
    // An empty list shows the details text and not "0"; with three devices the subtitle is "3".
    if (!p || !p->isAuthenticated() || p->devicesOrdersHolder().devices().empty())
        return details;
    return QString::number(p->devicesOrdersHolder().devices().size());
}

QString ProfileScreenState::referralSubtitle() const
{
    const ApiProvider *p = account();
    const QString details = textOr(texts(), &AppLocalizations::viewDetails, "View Details");
    // The code itself is the subtitle once there is one. Signed out, or before it is loaded, the
    // details text takes its place.
    if (!p || !p->isAuthenticated() || p->walletHolder().referralCode().isEmpty())
        return details;
    return p->walletHolder().referralCode();
}

bool ProfileScreenState::isDark() const
{
    const LocalStore *s = store();
    return s && s->isDarkMode();
}

QString ProfileScreenState::languageName() const
{
    const LocalStore *s = store();
    if (s) {
        const QString tag = s->localeTag();
        // The tag has to equal a listed code exactly; a tag that is not in the list reads as the
        // system default.
        for (const auto &[code, name] : languageDisplayNames())
            if (code == tag)
                return name;
    }
    return textOr(texts(), &AppLocalizations::systemDefault, "System Default");
}

// Looks at the stored tickets only and sends no request. refreshProfile is what brings the stored
// list up to date, and until a list is stored there is no dot.
bool ProfileScreenState::supportDot() const
{
    const LocalStore *s = store();
    if (!s || !s->cachedSupportTickets())
        return false;
    return hasUnreadSupportReplyIn(*s->cachedSupportTickets(), s->ticketLastSeen());
}

QString ProfileScreenState::appVersion() const
{
    const LocalStore *s = store();
    return s ? s->appVersion() : QString();
}

QVariantList ProfileScreenState::languageOptions() const
{
    const LocalStore *s = store();
    // An empty appLocaleTag() means that no language was picked, so the "system" row is marked
    // even if localeTag() names a listed language.
    const QString current = s && !s->appLocaleTag().isEmpty() ? s->localeTag() : QStringLiteral("system");
    QVariantList rows;
    const auto row = [&](const QString &code, const QString &name) {
        rows.append(QVariantMap{
            {QStringLiteral("code"), code}, {QStringLiteral("name"), name}, {QStringLiteral("selected"), code == current}});
    };
    row(QStringLiteral("system"), textOr(texts(), &AppLocalizations::systemDefault, "System Default"));
    for (const auto &[code, name] : languageDisplayNames())
        row(code, name);
    return rows;
}

void ProfileScreenState::openRoute(const QString &path)
{
    tapFeedback();
    auto push = AppRouter::instance().push(path);
    fireAndForget(std::move(push), kProfileTag);
}

void ProfileScreenState::signInTapped()
{
    tapFeedback();
    stopPulse();
    auto push = AppRouter::instance().push(QStringLiteral("/login"));
    fireAndForget(std::move(push), kProfileTag);
}

void ProfileScreenState::logoutTapped()
{
    if (!TapThrottle::allow(QStringLiteral("logout_button")))
        return;
    const ApiProvider *p = account();
    // Whether this is a guest is settled here, before the dialog opens; logoutConfirmed takes it
    // as an argument and does not ask the account again.
    emit logoutDialogRequested(p && p->isGuest());
}

void ProfileScreenState::logoutConfirmed(bool guest, QObject *dialog)
{
    // Has its own throttle key, so the tap that opened the dialog does not block the one that
    // confirms it.
    if (!TapThrottle::allow(QStringLiteral("logout_confirm_button"), Millis(1000)))
        return;
    if (dialog)
        closeAppDialog(dialog);
    fireAndForget(confirmLogout(guest), kProfileTag);
}

QCoro::Task<void> ProfileScreenState::confirmLogout(bool guest)
{
    QPointer<ApiProvider> provider = account();
    if (!provider)
        co_return;
    const AppLocalizations *t = texts();
    // The texts are fetched before the logout starts, since they are needed only after two awaits.
    const QString done = textOr(t, &AppLocalizations::loggedOut, "Logged out successfully");
    const QString failed = textOr(t, &AppLocalizations::logoutFailed, "Logout failed");
    const QString kept = textOr(t, &AppLocalizations::accountDataKeptOnDevice,
                                "Signed out, but this account's data could not be removed from this device");
    QPointer<ProfileScreenState> self(this);
    auto call = provider->logout(guest);
    const Json reply = co_await call;
    if (!self)
        co_return;
    // Sent whatever the reply says and before the pause, so the page reads the account again at
    // once. The notice and the navigation come after the pause, and only if the page is still
    // live.
    emit accountChanged();
    auto pause = Clock::instance().sleepFor(ProfileTimings::afterLogout);
    co_await pause;
    if (!self || !self->live())
        co_return;
    // Only the number 0 is a success. A reply without a code gives null, which is not equal to 0
    // and leads to the error below.
    if (reply.is_object() && reply.value("code", Json()) == Json(0)) {
        // The logout itself worked, but data stayed on the device, so the user gets a warning in
        // place of the plain success.
        if (logoutKeptDataOnDevice(reply))
            QevMessenger::warning(this, kept);
        else
            QevMessenger::success(this, done);
        AppRouter::instance().go(QStringLiteral("/profile"));
        co_return;
    }
    QString message;
    if (reply.is_object() && reply.value("message", Json()).is_string())
        message = QString::fromStdString(reply["message"].get<std::string>());
    QevMessenger::error(this, message.isEmpty() ? failed : message);
}

void ProfileScreenState::copyAccountId()
{
    const ApiProvider *p = account();
    const QString id = p ? p->userId() : QString();
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(id);
    tapFeedback();
    QevMessenger::info(this, textOr(texts(), &AppLocalizations::uidCopied, "UID copied to clipboard"), std::nullopt,
                       ProfileTimings::uidNotice);
}

void ProfileScreenState::toggleTheme()
{
    LocalStore *s = store();
    if (!s)
        return;
    selectionFeedback();
    s->toggleDarkMode();
}

void ProfileScreenState::languageChosen(const QString &code, QObject *dialog)
{
    if (store())
        fireAndForget(selectLanguage(code, dialog), kProfileTag);
}

// Code and dialog are taken by value, so the coroutine does not depend on the caller's objects.
// The dialog is held weakly, and one that is already gone is skipped.
QCoro::Task<void> ProfileScreenState::selectLanguage(QString code, QPointer<QObject> dialog)
{
    selectionFeedback();
    // "system" is a code of the picker only. It is stored as an empty tag, which languageOptions
    // reads back as "system".
    if (LocalStore *s = store()) {
        // A failed write keeps the current language; the picker closes all the same.
        s->setAppLanguage(code == QLatin1String("system") ? QString() : code);
    }
    if (dialog && live())
        closeAppDialog(dialog);
    co_return;
}

void ProfileScreenState::ratingTapped()
{
    tapFeedback();
    // Nobody waits for the sheet: it closes itself once the rating is taken.
    fireAndForget(showDialogView(this, QStringLiteral("RatingDialog.qml"),
                                 {{QStringLiteral("account"), QVariant::fromValue<QObject *>(account())}}),
                  kProfileTag);
}

void ProfileScreenState::homepageTapped() { fireAndForget(openHomepage(), kProfileTag); }

QCoro::Task<void> ProfileScreenState::openHomepage()
{
    selectionFeedback();
    const QString website = QStringLiteral(TARNVALE_WEBSITE);
    const AppLocalizations *t = texts();
    // Tested before the launcher is reached, so a build without a real address does not send the
    // user to a page that is not there.
    if (website.contains(QStringLiteral(TARNVALE_WEBSITE_PLACEHOLDER))) {
        QevMessenger::info(
            this, textOr(t, &AppLocalizations::localDemoOnly, "Local demo only \u2014 no Brenmoor website is configured."));
        co_return;
    }
    try {
        urlLauncher()(QUrl(website));
    } catch (const std::exception &e) {
        // An exception from the launcher is logged even if the page has gone; the notice needs a
        // live page.
        devLog(lcAccount(), kProfileTag + QString::fromUtf8(e.what()));
        if (live())
            QevMessenger::error(this, textOr(t, &AppLocalizations::serviceUnavailable, "Service unavailable"));
    }
    co_return;
}

void ProfileScreenState::aboutTapped() { fireAndForget(onAboutTap(), kProfileTag); }

QCoro::Task<void> ProfileScreenState::onAboutTap()
{
    selectionFeedback();
    LocalStore *s = store();
    if (s) {
        s->registerServiceLogTap();
        // Compared with exactly 5, so a sixth tap does not bring the banner up again.
        if (s->serviceLogTapCount() == 5 && s->showServiceLogs() && live()) {
            const AppLocalizations *t = texts();
            // The action captures nothing from the screen, so it still works if the banner
            // outlives the page.
            MessageAction action{textOr(t, &AppLocalizations::goToDashboard, "Go to Dashboard"), [] {
                                     tapFeedback();
                                     AppRouter::instance().go(QStringLiteral("/dashboard"));
                                 }};
            QevMessenger::info(this, textOr(t, &AppLocalizations::developerModeActivated, "Developer mode activated"), action,
                               ProfileTimings::developerBanner);
        }
    }
    // Every tap also opens or closes the section, those that count towards the banner included.
    // One name is held, so opening "about" replaces any other section.
    m_expandedSection = m_expandedSection == QLatin1String("about") ? QString() : QStringLiteral("about");
    emit expandedSectionChanged();
    co_return;
}

void ProfileScreenState::supportTapped()
{
    const AppLocalizations *t = texts();
    const ApiProvider *p = account();
    if (!p) {
        QevMessenger::error(this, textOr(t, &AppLocalizations::serviceUnavailable, "Service unavailable"));
        return;
    }
    if (p->isAuthenticated()) {
        openRoute(QStringLiteral("/support"));
        return;
    }
    QevMessenger::warning(this, textOr(t, &AppLocalizations::loginToContinue, "Please login to continue"));
    // A signed-out user stays on the profile, where the query asks for the login guide that points
    // to the sign-in.
    AppRouter::instance().go(QStringLiteral("/profile?showLoginGuide=true"));
}

void ProfileScreenState::termsTapped() { fireAndForget(showLegalDocument(QStringLiteral("user_agreement")), kProfileTag); }

void ProfileScreenState::privacyTapped() { fireAndForget(showLegalDocument(QStringLiteral("privacy_policy")), kProfileTag); }

// Tries the server first and the stored copy second, and gives nullopt when neither holds a
// complete document. It takes weak pointers by value and does not touch the screen, so the screen
// may close while it runs.
QCoro::Task<std::optional<Json>> loadLegalDocumentForDisplay(QPointer<ApiProvider> provider, QPointer<LocalStore> store)
{
    if (provider) {
        try {
            auto sync = provider->noticesHolder().syncLegalDocuments();
            const Json fresh = co_await sync;
            const Json complete = completeLegalDocuments(fresh);
            // The test has to come before complete[0], which needs at least one entry. An answer
            // without a complete document falls through to the stored copy, just as a failed
            // request does.
            if (!complete.empty()) {
                std::optional<Json> first = complete[0];
                co_return first;
            }
        } catch (const std::exception &e) {
            devLog(lcAccount(),
                   QStringLiteral("Failed to synchronize legal document for display: ") + QString::fromUtf8(e.what()));
        }
    }
    if (!store)
        co_return std::nullopt;
    try {
        const std::optional<Json> cached = store->loadLegalDocuments();
        // With nothing stored, a null JSON value goes through the same filter.
        const Json complete = completeLegalDocuments(cached.value_or(Json()));
        if (!complete.empty()) {
            std::optional<Json> first = complete[0];
            co_return first;
        }
    } catch (const std::exception &e) {
        devLog(lcAccount(), QStringLiteral("Failed to load cached legal document: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

// The kind is both the key in the document and the choice of title and icon: "user_agreement"
// gives the terms, any other kind the privacy policy. The dialog opens in either case.
QCoro::Task<void> ProfileScreenState::showLegalDocument(QString kind)
{
    QPointer<ProfileScreenState> self(this);
    auto load = loadLegalDocumentForDisplay(account(), store());
    const std::optional<Json> document = co_await load;
    if (!self || !self->live())
        co_return;
    const AppLocalizations *t = texts();
    QString text;
    // A missing document, a missing key, a value that is not a string or mere white space all
    // leave the text empty, and the dialog then says that the service is unavailable.
    if (document && document->value(kind.toStdString(), Json()).is_string())
        text = QString::fromStdString((*document)[kind.toStdString()].get<std::string>()).trimmed();
    const bool terms = kind == QLatin1String("user_agreement");
    AppDialogOptions options;
    options.title = terms ? textOr(t, &AppLocalizations::termsOfUse, "Terms of Use")
                          : textOr(t, &AppLocalizations::privacyPolicy, "Privacy Policy");
    options.icon = terms ? 0xe873 : 0xe32a; // a document, a shield
    options.message = text.isEmpty() ? textOr(t, &AppLocalizations::serviceUnavailable, "Service unavailable") : text;
    auto dialog = showAppDialog(this, std::move(options));
    co_await dialog;
}

QCoro::QmlTask ProfileScreenState::refresh() { return refreshProfile(); }

void ProfileScreenState::refreshTapped() { fireAndForget(refreshProfile(), kProfileTag); }

// Runs its requests one after another, with the sign-in check first because it decides which of
// the others make sense. Membership, devices and referral data need an account that is signed in;
// the connection configuration is refreshed without one too.
QCoro::Task<void> ProfileScreenState::refreshProfile()
{
    QPointer<ApiProvider> provider = account();
    if (!provider)
        co_return;
    QPointer<ProfileScreenState> self(this);
    auto check = provider->checkAuth();
    co_await check;
    if (provider && provider->isAuthenticated()) {
        auto membership = provider->membershipHolder().refreshMembership();
        co_await membership;
        // The provider can be destroyed during any of these awaits, so it is tested again before
        // each further request.
        if (provider) {
            auto devices = provider->devicesOrdersHolder().loadDevices();
            co_await devices;
        }
        if (provider) {
            auto code = provider->walletHolder().loadReferralCode();
            co_await code;
        }
        if (provider) {
            auto stats = provider->walletHolder().loadReferralStats();
            co_await stats;
        }
    }
    if (provider) {
        auto config = provider->membershipHolder().refreshConnectionConfig();
        co_await config;
    }
    // Asked again and not remembered from above, because the sign-in can end while the earlier
    // requests run.
    if (provider && provider->isAuthenticated()) {
        try {
            auto tickets = provider->noticesHolder().loadSupportTicketList();
            const ApiResult<Json> loaded = co_await tickets;
            // A failed load keeps the cached list rather than emptying it.
            const Json list = loaded.isSuccess() && loaded.value() ? *loaded.value() : Json();
            // A failed load arrives here as null and is not an array, so nothing is saved. An
            // empty array does pass and replaces the stored list.
            if (list.is_array() && self) {
                // All entries are checked before anything is saved: one that is not an object
                // throws, the catch logs it and the stored list stays whole.
                for (const Json &ticket : list)
                    if (!ticket.is_object())
                        throw std::runtime_error("a ticket that is not a map");
                if (LocalStore *s = self->store())
                    s->saveSupportTickets(list);
            }
        } catch (const std::exception &e) {
            devLog(lcAccount(), QStringLiteral("Support ticket cache refresh skipped: ") + QString::fromUtf8(e.what()));
        }
    }
    // Sent once, at the end, so the page reads all the new values together. A signed-out refresh
    // gets here as well.
    if (self)
        emit self->accountChanged();
}

} // namespace tv
