/*
 * Connects an account page to the account and store objects it depends on and tells subclasses
 * when it first appears. Both completion and entry into a window run the same search, so a holder
 * missed by one can be found by the other. Changes in either holder reach the page as the single
 * signal accountChanged.
 */
#include "account/account_page_state.h"

#include <algorithm>

#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "session/api_provider.h"
#include "session/local_store.h"
#include "shell/kit/lookups.h"
#include "shell/root/app_router.h"

namespace tv {

AccountPageState::AccountPageState(QString routePath, QQuickItem *parent)
    : QQuickItem(parent), m_routePath(std::move(routePath))
{
}

ApiProvider *AccountPageState::account() const { return qobject_cast<ApiProvider *>(m_account.data()); }

LocalStore *AccountPageState::store() const { return qobject_cast<LocalStore *>(m_store.data()); }

const AppLocalizations *AccountPageState::texts() const
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    return texts ? texts : Localization::instance()->texts();
}

void AccountPageState::findHolders()
{
    bool found = false;
    // A holder already found is skipped, so its changed signal is not connected twice; one still
    // missing is looked up again on the next call.
    if (!m_account) {
        m_account = lookupApiProvider(this);
        if (auto *provider = account()) {
            connect(provider, &ApiProvider::changed, this, &AccountPageState::accountChanged);
            found = true;
        }
    }
    if (!m_store) {
        m_store = lookupLocalStore(this);
        if (auto *local = store()) {
            connect(local, &LocalStore::changed, this, &AccountPageState::accountChanged);
            found = true;
        }
    }
    // Sent after both lookups, so listeners see every holder this call found.
    if (found) {
        emit holdersChanged();
        emit accountChanged();
    }
}

void AccountPageState::componentComplete()
{
    QQuickItem::componentComplete();
    findHolders();
}

void AccountPageState::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // The change data is a union: its window member may be read only for a scene change.
    if (change != ItemSceneChange)
        return;
    m_inWindow = value.window != nullptr;
    if (!m_inWindow)
        return;
    findHolders();
    if (!m_shownOnce) {
        // Set before the call, and after the holders were sought, so firstShown() runs once even
        // if the page leaves the window and returns.
        m_shownOnce = true;
        firstShown();
    }
}

bool AccountPageState::mounted() const
{
    if (!m_inWindow)
        return false;
    const auto &stack = AppRouter::instance().stack();
    // The page counts as mounted at any depth of the stack, not just on top.
    return std::any_of(stack.begin(), stack.end(), [this](const AppRouter::Page &page) {
        return page.route && page.route->path == m_routePath;
    });
}

} // namespace tv
