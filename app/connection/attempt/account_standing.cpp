/*
 * Reduces the account to one state word and derives a title, a text and an action from it. Nothing
 * is cached: each getter calls state() again, which reads the holders afresh, so the QML
 * properties agree with one another once changed makes them re-read. The page's accountChanged
 * signal is passed on as that trigger. Until attach() has supplied an account holder the state is
 * empty, and so are the title, the text and the action label.
 */
#include "connection/attempt/account_standing.h"

#include "connection/attempt/connect_flow.h"
#include "connection/attempt/connection_wiring.h"
#include "l10n/app_localizations.h"
#include "l10n/date_text.h"
#include "session/api_provider.h"
#include "session/local_store.h"
#include "session/membership_holder.h"
#include "session/membership_expiry.h"
#include "shell/kit/haptics.h"
#include "shell/nav/account_page_state.h"
#include "shell/nav/app_router.h"

namespace tv {

AccountStanding::AccountStanding(AccountPageState *page) : QObject(page), m_page(page)
{
    connect(page, &AccountPageState::accountChanged, this, &AccountStanding::changed);
}

void AccountStanding::attach(ApiProvider *api, LocalStore *store)
{
    m_api = api;
    m_store = store;
}

QString AccountStanding::state() const
{
    if (!m_api)
        return {};
    // The order ranks the states: a membership that is both expired and over quota reads
    // "expired", so the renewal is offered and not the quota notice.
    if (!m_api->isAuthenticated())
        return QStringLiteral("signedOut");
    if (m_api->membershipHolder().isMembershipExpired())
        return QStringLiteral("expired");
    if (m_api->membershipHolder().isOverQuota())
        return QStringLiteral("overQuota");
    return QStringLiteral("active");
}

QString AccountStanding::title() const
{
    const AppLocalizations *t = m_page->texts();
    const QString standing = state();
    // Signed out has no title, though text() still answers with the sign-in prompt.
    if (!t || standing.isEmpty() || standing == QLatin1String("signedOut"))
        return {};
    if (standing == QLatin1String("expired"))
        return t->expired();
    if (standing == QLatin1String("overQuota"))
        return t->monthlyUsageLimitTitle();
    return t->membershipStatus();
}

QString AccountStanding::text() const
{
    const AppLocalizations *t = m_page->texts();
    const QString standing = state();
    if (!t || standing.isEmpty())
        return {};
    if (standing == QLatin1String("signedOut"))
        return t->loginToContinue();
    if (standing == QLatin1String("expired"))
        return t->membershipExpiredRenew();
    if (standing == QLatin1String("overQuota"))
        return t->monthlyUsageExhausted();
    // The expiry the checks judge: the account holder's, else the stored one.
    const std::optional<Instant> until = parseExpiryUtc(membershipExpiryText(m_api, m_store));
    // An expiry that is absent or does not parse leaves the plain active wording, without
    // separator or date.
    return until ? t->active() + QStringLiteral(" · ") + t->expiresOn(formatDayMonthYear(*until)) : t->active();
}

QString AccountStanding::actionLabel() const
{
    const AppLocalizations *t = m_page->texts();
    const QString standing = state();
    if (!t)
        return {};
    if (standing == QLatin1String("signedOut"))
        return t->signIn();
    if (standing == QLatin1String("expired"))
        return t->renewMembership();
    return {};
}

void AccountStanding::action()
{
    // Judged again at the tap, so one that lands after the state became "active" or "overQuota"
    // gives neither feedback nor navigation.
    const QString standing = state();
    if (standing != QLatin1String("signedOut") && standing != QLatin1String("expired"))
        return;
    tapFeedback();
    AppRouter::instance().go(standing == QLatin1String("signedOut") ? ConnectFlow::kSignInRoad : QStringLiteral("/shop"));
}

} // namespace tv
