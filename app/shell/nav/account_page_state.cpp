/*
 * Connects a page item to the account and store holders it looks up from its place in the item
 * tree, and runs the subclass hooks in a fixed order. Completion and entering a window both call
 * findHolders(), which keeps what it found and retries only what is absent, so either may come
 * first. Changes in the areas chosen by m_shows all end in accountChanged.
 */
#include "shell/nav/account_page_state.h"

#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"
#include "session/account_areas.h"
#include "session/api_provider.h"
#include "session/local_store.h"
#include "shell/kit/lookups.h"
#include "shell/nav/app_router.h"

namespace tv {

AccountPageState::AccountPageState(QString routePath, unsigned shows, QQuickItem *parent)
    : QQuickItem(parent), m_routePath(std::move(routePath)), m_shows(shows)
{
    // Texts need no provider, so they are followed from construction on.
    followAreas(nullptr, m_shows & area::Texts, this, [this] { emit accountChanged(); });
}

ApiProvider *AccountPageState::account() const { return qobject_cast<ApiProvider *>(m_account.data()); }

LocalStore *AccountPageState::store() const { return qobject_cast<LocalStore *>(m_store.data()); }

const AppLocalizations *AccountPageState::texts() const
{
    // Falls back to the process-wide texts when of() finds none for this item.
    const AppLocalizations *texts = AppLocalizations::of(this);
    return texts ? texts : Localization::instance()->texts();
}

void AccountPageState::findHolders()
{
    bool found = false;
    bool accountNew = false;
    if (!m_account) {
        m_account = lookupApiProvider(this);
        if (auto *provider = account()) {
            // Texts were connected in the constructor and settings are connected through the store
            // below; leaving them in the mask would follow them twice.
            followAreas(provider, m_shows & ~(area::Texts | area::Settings), this, [this] { emit accountChanged(); });
            found = accountNew = true;
        }
    }
    if (!m_store) {
        m_store = lookupLocalStore(this);
        if (auto *local = store()) {
            // The page's own store, which may be found before the account.
            if (m_shows & area::Settings)
                connect(local, &LocalStore::settingsChanged, this, &AccountPageState::accountChanged);
            found = true;
        }
    }
    // One pair of signals covers both holders when they turn up in the same call.
    if (found) {
        emit holdersChanged();
        emit accountChanged();
    }
    // Runs last, so the hook finds the store set as well if this call found it.
    if (accountNew)
        accountFound();
}

void AccountPageState::componentComplete()
{
    QQuickItem::componentComplete();
    findHolders();
    placed();
}

void AccountPageState::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange)
        return;
    m_inWindow = value.window != nullptr;
    if (!m_inWindow) {
        leftWindow();
        return;
    }
    // Before the hooks, so firstShown() and placed() can use the holders. On the first entry
    // firstShown() runs ahead of placed(); later entries run placed() alone.
    findHolders();
    if (!m_shownOnce) {
        m_shownOnce = true;
        firstShown();
    }
    placed();
}

bool AccountPageState::live() const { return m_inWindow && AppRouter::instance().hasPage(m_routePath); }

} // namespace tv
