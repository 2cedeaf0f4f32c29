#pragma once
// The areas of the account as a screen names those it shows. Each area's holder announces its
// own changes; a screen follows the announcements of the areas it shows and of no other, so a
// change elsewhere (another area's data, the theme) leaves its views as they are.
#include <functional>
#include <vector>

#include <QMetaObject>

class QObject;

namespace tv {

class ApiProvider;

namespace area {
enum : unsigned {
    Session = 1u << 0, // the user, a sign-in or sign-out
    Busy = 1u << 1,    // the account holder's busy flag and error text
    Membership = 1u << 2,
    Zone = 1u << 3,
    Catalogue = 1u << 4,
    Devices = 1u << 5,
    Orders = 1u << 6,
    Wallet = 1u << 7,
    Referral = 1u << 8,
    Notices = 1u << 9,
    Legal = 1u << 10,
    Account = (1u << 11) - 1, // every area above: any news of the account
    Texts = 1u << 11,         // the app's language
    Settings = 1u << 12,      // the local store's settings and marks (LocalStore::settingsChanged)
};
} // namespace area

using Following = std::vector<QMetaObject::Connection>;

// Runs `react` after each announcement of one of `areas`, while `receiver` lives (or until the
// connections are ended). Texts need no account; the others follow `account`'s holders (and its
// local store, for the settings).
Following followAreas(const ApiProvider *account, unsigned areas, QObject *receiver, std::function<void()> react);
void unfollow(Following &following);

} // namespace tv
