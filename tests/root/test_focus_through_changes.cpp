// The devices and orders pages in the root view keep their cards and the keyboard focus through
// changes that do not touch what they show: the theme, the language (which re-renders the texts
// in place) and another area's data. A reset of the list would destroy the focused card and drop
// the focus to the window.
#include "testkit/account_page_fixture.h"

#include <functional>

#include "account/devices_screen.h"
#include "orders/orders_screen.h"
#include "session/wallet_holder.h"
#include "testkit/keyboard.h"

using namespace tv;
using namespace tv::test;

namespace {

class FocusThroughChanges : public AccountPageTest {
protected:
    struct Page {
        const char *route;
        const char *stateName;
        const char *cardName; // a card below the first, so the focus has travelled
        std::function<QAbstractItemModel *(QQuickItem *state)> list;
        const char *localRole; // a role written in the user's language
    };
    struct Change {
        const char *name;
        std::function<void()> apply;
        bool retexts; // the rows read in another language after it
    };

    // Watches a list for what would take its delegates away.
    struct Removals {
        int resets = 0;
        int removedRows = 0;
        std::vector<QMetaObject::Connection> connections;
        explicit Removals(QAbstractItemModel *model)
        {
            connections.push_back(QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++resets; }));
            connections.push_back(
                QObject::connect(model, &QAbstractItemModel::rowsRemoved,
                                 [this](const QModelIndex &, int first, int last) { removedRows += last - first + 1; }));
        }
        ~Removals()
        {
            for (const auto &c : connections)
                QObject::disconnect(c);
        }
    };
};

TEST_F(FocusThroughChanges, TheFocusedCardStaysAndItsListIsNotReset)
{
    const Page pages[] = {
        {"/device", "devices-state", "devices-card-1",
         [](QQuickItem *state) { return static_cast<QAbstractItemModel *>(static_cast<DevicesScreenState *>(state)->devices()); },
         "createdAt"},
        {"/order", "orders-state", "orders-card-1",
         [](QQuickItem *state) { return static_cast<QAbstractItemModel *>(static_cast<OrdersScreenState *>(state)->cards()); },
         "statusLabel"},
    };
    const Change changes[] = {
        {"theme", [this] { root->localStore()->toggleDarkMode(); }, false},
        {"language", [this] { ASSERT_TRUE(root->localStore()->setAppLanguage(QStringLiteral("de"))); }, true},
        // The wallet's reload: its busy flag, its data and the account holder's error text.
        {"another area", [this] { awaitTask(provider()->walletHolder().loadWallet()); }, false},
    };
    signInAs(Who::member);
    open(QStringLiteral("/dashboard"));
    ASSERT_TRUE(activate(window.get()));
    for (const Page &page : pages) {
        SCOPED_TRACE(page.route);
        appRouter().go(QString::fromLatin1(page.route));
        settle(450);
        auto *state = findIn<QQuickItem>(window->contentItem(), page.stateName);
        ASSERT_TRUE(state);
        QAbstractItemModel *list = page.list(state);
        ASSERT_TRUE(waitUntil([&] { return !provider()->isLoading() && list->rowCount() >= 2; }, 3000));
        settle(1500); // the cards have come in
        for (const Change &change : changes) {
            SCOPED_TRACE(change.name);
            QQuickItem *card = find(page.cardName);
            ASSERT_TRUE(card);
            ASSERT_TRUE(tabTo(window.get(), card));
            const QQuickItem *focused = window->activeFocusItem();
            const QPointer<QQuickItem> watched(card);
            const int rows = list->rowCount();
            const int localRole = list->roleNames().key(page.localRole);
            const QString localText = list->index(0, 0).data(localRole).toString();
            const Removals removals(list);

            change.apply();
            settle(300);

            EXPECT_EQ(removals.resets, 0);
            EXPECT_EQ(removals.removedRows, 0);
            EXPECT_EQ(list->rowCount(), rows);
            EXPECT_EQ(list->index(0, 0).data(localRole).toString() != localText, change.retexts) << qPrintable(localText);
            EXPECT_TRUE(watched) << "the focused card was destroyed";
            if (!watched)
                continue;
            EXPECT_EQ(find(page.cardName), watched.data()) << "another card stands in its place";
            EXPECT_EQ(window->activeFocusItem(), focused);
            EXPECT_TRUE(focused && focused->hasActiveFocus());
        }
        // The next page starts from the English texts and the light theme.
        ASSERT_TRUE(root->localStore()->setAppLanguage(QStringLiteral("en")));
        root->localStore()->setThemeMode(LocalStore::ThemeMode::Light);
        settle(100);
    }
}

} // namespace
