#pragma once
// The wallet page's state: its filter and entry animation, the figures and rows it shows from
// the account holder, and its actions (load, withdraw, transaction detail). It sits inside the
// page, so lookups find the holders above it; the actions run without a view.
#include <cstdint>
#include <functional>

#include <QPointer>
#include <QQmlComponent>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "core/json.h"
#include "shell/kit/row_list_model.h"
#include "shell/nav/account_page_state.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#include "core/clock.h"
#include "shell/kit/clock_animation.h"
#endif

namespace tv {

class ApiProvider;
class AppLocalizations;
class WithdrawalScreenState;
struct WithdrawalRequest;

struct WalletScreenTimings {
    static constexpr Millis entry{500};
};

class WalletScreenState : public tv::AccountPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString transactionFilter READ transactionFilter WRITE setTransactionFilter NOTIFY viewChanged)
    Q_PROPERTY(qreal entryProgress READ entryProgress NOTIFY entryProgressChanged)
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY viewChanged)
    Q_PROPERTY(QString clearingText READ clearingText NOTIFY viewChanged)
    Q_PROPERTY(QString availableText READ availableText NOTIFY viewChanged)
    Q_PROPERTY(bool showBreakdown READ showBreakdown NOTIFY viewChanged)
    Q_PROPERTY(QString walletId READ walletId NOTIFY viewChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY viewChanged)
    // The transactions of the present filter; roles: icon, color, title, subtitle, amountText.
    Q_PROPERTY(tv::RowListModel *transactions READ transactions CONSTANT)
    // The rows of the open detail dialog: id, type, status, created, amount, reason.
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY detailChanged)
    // Why Withdraw waits, or how the last withdrawal ended; its kind: "wait", "success", "error"
    // or "" for no note.
    Q_PROPERTY(QString withdrawalNote READ withdrawalNote NOTIFY withdrawalNoteChanged)
    Q_PROPERTY(QString withdrawalNoteKind READ withdrawalNoteKind NOTIFY withdrawalNoteChanged)
    Q_PROPERTY(QQmlComponent *detailContent MEMBER m_detailContent NOTIFY detailChanged)

public:
    explicit WalletScreenState(QQuickItem *parent = nullptr);
    ~WalletScreenState() override;

    QString transactionFilter() const { return m_filter; }
    void setTransactionFilter(const QString &filter);
    qreal entryProgress() const { return m_entryAnimation.value(); }
    QString balanceText() const;
    QString clearingText() const;
    QString availableText() const;
    bool showBreakdown() const;
    QString walletId() const;
    bool isLoading() const;
    RowListModel *transactions() { return &m_transactions; }
    QVariantMap detail() const { return m_detail; }
    QString withdrawalNote() const;
    QString withdrawalNoteKind() const;
    // The state of the withdrawal form this page opened last (null once it has closed).
    WithdrawalScreenState *withdrawalForm() const;

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void withdrawTapped();
    Q_INVOKABLE void showTransactionDetail(int row);
    Q_INVOKABLE void showBreakdownInfo();
    Q_INVOKABLE void back();

    QCoro::Task<void> loadWalletData();
    QCoro::Task<void> openWithdrawal(std::int64_t availableCents);
    // Sends the request of the form whose state is `dialog`; closes it on success. One request
    // at a time for the whole App, until the balance has been reloaded after it.
    static bool withdrawalInFlight();
    // Why a withdrawal cannot start now; empty when it can.
    static QString withdrawalWaitText(const AppLocalizations *t);
    static QCoro::Task<void> submitWithdrawal(QPointer<WalletScreenState> wallet, QPointer<QQuickItem> dialog,
                                              WithdrawalRequest request);

signals:
    void viewChanged();
    void entryProgressChanged();
    void detailChanged();
    void withdrawalNoteChanged();

private:
    void accountFound() override;
    void firstShown() override;
    void openWithdrawalSheet(std::int64_t availableCents, const Json &rules);
    // The shown list follows the holder's transactions, the filter and the texts.
    void showTransactions();

    QString m_filter = QStringLiteral("all");
    ClockAnimation m_entryAnimation;
    QVariantMap m_detail;
    QQmlComponent *m_detailContent = nullptr;
    QPointer<WithdrawalScreenState> m_form;
    Json m_products = Json::array(); // for the purchase titles, read with the list
    EntryRows m_transactionRows;
    RowListModel m_transactions{m_transactionRows.names(), this};
    std::vector<Json> m_shown; // the transactions of the rows, for their details
};

} // namespace tv
