/*
 * Turns a bit mask of areas into signal connections and hands them back as a list for the caller
 * to keep until unfollow. The same react is connected to each wanted signal, so it is not told
 * which area changed. The receiver is the connections' context object, so its destruction ends
 * them without unfollow.
 */
#include "session/account_areas.h"

#include "l10n/localization_scope.h"
#include "session/api_provider.h"
#include "session/catalogue_holder.h"
#include "session/devices_orders_holder.h"
#include "session/local_store.h"
#include "session/membership_holder.h"
#include "session/notices_holder.h"
#include "session/wallet_holder.h"

namespace tv {

namespace {

// A cleared bit or a null sender adds nothing to the list. The connection stores its own copy of
// react, so the reference need not outlive this call.
template <typename Sender, typename Signal>
void follow(Following &out, bool wanted, const Sender *sender, Signal signal, QObject *receiver,
            const std::function<void()> &react)
{
    if (wanted && sender)
        out.push_back(QObject::connect(sender, signal, receiver, react));
}

} // namespace

Following followAreas(const ApiProvider *account, unsigned areas, QObject *receiver, std::function<void()> react)
{
    Following out;
    follow(out, areas & area::Texts, static_cast<const LocalizationScope *>(Localization::instance()),
           &LocalizationScope::textsChanged, receiver, react);
    if (!account)
        return out;
    // The masked value converts to bool: for Session | Wallet the mask is 1 + 128 = 129, so this
    // test gives 1 and Wallet's gives 128, both true, while Busy's gives 0.
    follow(out, areas & area::Session, account, &ApiProvider::sessionChanged, receiver, react);
    follow(out, areas & area::Busy, account, &ApiProvider::busyChanged, receiver, react);
    follow(out, areas & area::Membership, &account->membershipHolder(), &MembershipHolder::membershipChanged, receiver, react);
    follow(out, areas & area::Zone, &account->catalogueHolder(), &CatalogueHolder::zoneChanged, receiver, react);
    follow(out, areas & area::Catalogue, &account->catalogueHolder(), &CatalogueHolder::catalogueChanged, receiver, react);
    follow(out, areas & area::Devices, &account->devicesOrdersHolder(), &DevicesOrdersHolder::devicesChanged, receiver, react);
    follow(out, areas & area::Orders, &account->devicesOrdersHolder(), &DevicesOrdersHolder::ordersChanged, receiver, react);
    follow(out, areas & area::Wallet, &account->walletHolder(), &WalletHolder::walletChanged, receiver, react);
    follow(out, areas & area::Referral, &account->walletHolder(), &WalletHolder::referralChanged, receiver, react);
    follow(out, areas & area::Notices, &account->noticesHolder(), &NoticesHolder::noticesChanged, receiver, react);
    follow(out, areas & area::Legal, &account->noticesHolder(), &NoticesHolder::legalChanged, receiver, react);
    // The store is passed on as a pointer, so an account without one just gets no settings
    // connection.
    follow(out, areas & area::Settings, account->localStore(), &LocalStore::settingsChanged, receiver, react);
    return out;
}

void unfollow(Following &following)
{
    // Destroying a connection handle does not disconnect it, so clearing the list alone would
    // leave react running.
    for (const QMetaObject::Connection &connection : following)
        QObject::disconnect(connection);
    following.clear();
}

} // namespace tv
