#pragma once
// The orders page's state: the summary, filter chips, list state and cards it shows from the
// account holder's orders, the loads and the cancellation of a pending order.
#include <functional>
#include <vector>

#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "backend/models/order.h"
#include "core/instant.h"
#include "core/json.h"
#include "shell/kit/row_list_model.h"
#include "shell/nav/account_page_state.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include <QCoro/QCoroQmlTask>
#include "core/clock.h"
#include "shell/kit/clock_animation.h"
#endif

namespace tv {

struct OrdersTimings {
    static constexpr Millis entry{500};
    static constexpr Millis list{1200};
};

class ApiProvider;

// The readable orders of the filter as the page's cards show them, one row per order id: titles
// and amounts from the plans, the status's label, colour and icon, the age, the store's hold.
class OrderListModel : public tv::RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The orders page makes it")

public:
    explicit OrderListModel(std::function<const AppLocalizations *()> texts, QObject *parent);

    // Takes the account's orders of its filter again (none: empty).
    void refresh(const ApiProvider *account);

    // The store's hold is read as the view asks: another instance may take or give it at any time.
    QVariant data(const QModelIndex &index, int role) const override;

private:
    std::function<const AppLocalizations *()> m_texts;
    QString m_accountId;
    int m_storeKeptRole;
};

class OrdersScreenState : public tv::AccountPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int orderCount READ orderCount NOTIFY accountChanged)
    Q_PROPERTY(QString totalText READ totalText NOTIFY accountChanged)
    Q_PROPERTY(QString filter READ filter NOTIFY accountChanged)
    // One map per chip: key, label, count, selected.
    Q_PROPERTY(QVariantList chips READ chips NOTIFY accountChanged)
    // "loading", "error", "empty" or "list".
    Q_PROPERTY(QString listState READ listState NOTIFY accountChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY accountChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY accountChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY accountChanged)
    Q_PROPERTY(tv::OrderListModel *cards READ cards CONSTANT)
    Q_PROPERTY(qreal entryProgress READ entryProgress NOTIFY progressChanged)
    Q_PROPERTY(qreal listProgress READ listProgress NOTIFY progressChanged)

public:
    explicit OrdersScreenState(QQuickItem *parent = nullptr);
    ~OrdersScreenState() override;

    int orderCount() const;
    QString totalText() const;
    QString filter() const;
    QVariantList chips() const;
    QString listState() const;
    QString errorText() const;
    QString emptyText() const;
    bool busy() const;
    OrderListModel *cards() const { return m_cards; }
    qreal entryProgress() const { return m_entry.value(); }
    qreal listProgress() const { return m_list.value(); }

    // A card's appearance at list progress t (the devices page's stagger).
    Q_INVOKABLE static qreal cardProgress(int index, qreal t);

    Q_INVOKABLE void setFilter(const QString &key);
    Q_INVOKABLE void refreshTapped();
    // The pull-down refresh: a promise for the view.
    Q_INVOKABLE QCoro::QmlTask refresh();
    // `dialog`: an item inside the details dialog, which closes first.
    Q_INVOKABLE void cancelTapped(const QString &orderId, QObject *dialog);

    QCoro::Task<void> loadOrders();
    QCoro::Task<void> cancelOrder(QString orderId);

signals:
    void progressChanged();

private:
    void firstShown() override;

    OrderListModel *m_cards;
    ClockAnimation m_entry;
    ClockAnimation m_list;
    // The last load reached no server: the orders shown stay, a banner says why.
    bool m_serverUnreachable = false;
};

} // namespace tv
