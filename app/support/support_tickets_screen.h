#pragma once
// The support desk's state: the account's tickets, the new-ticket form, the open ticket's thread
// with its 10 s refresh, and the reply composer. It sits inside the screen, so lookups find the
// holders above it; the actions run without a view.
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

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

struct SupportTicketsTimings {
    static constexpr Millis entry{500};
    static constexpr Millis threadRefresh{10000};
    static constexpr Millis submitThrottle{1000};
};

class SupportTicketsScreenState : public tv::AccountPageState {
    Q_OBJECT
    QML_ELEMENT
    // One row per ticket card: ticketId, idText, subject, preview, statusLabel, statusColor,
    // statusIcon, date, unread.
    Q_PROPERTY(tv::RowListModel *tickets READ ticketList CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY listStateChanged)
    // The last list load's failure text while the list has nothing to show; empty otherwise.
    Q_PROPERTY(QString loadError READ loadError NOTIFY listStateChanged)
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY fieldsChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY fieldsChanged)
    Q_PROPERTY(QString reply READ reply WRITE setReply NOTIFY fieldsChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY busyChanged)
    Q_PROPERTY(bool sendingReply READ sendingReply NOTIFY busyChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY busyChanged)
    Q_PROPERTY(bool threadLoading READ threadLoading NOTIFY busyChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    // The open ticket's header: title ("#42"), subject, statusLabel, statusColor, statusIcon, date.
    Q_PROPERTY(QVariantMap selected READ selectedHeader NOTIFY selectionChanged)
    // One row per message bubble: mine, txt, timeText.
    Q_PROPERTY(tv::RowListModel *thread READ threadList CONSTANT)
    Q_PROPERTY(qreal entryProgress READ entryProgress NOTIFY progressChanged)

public:
    explicit SupportTicketsScreenState(QQuickItem *parent = nullptr);
    ~SupportTicketsScreenState() override;

    RowListModel *ticketList() { return &m_ticketRows; }
    bool loading() const { return m_loading; }
    QString loadError() const { return m_tickets.empty() ? m_loadError : QString(); }
    int tab() const { return m_tab; }
    void setTab(int tab);
    const QString &subject() const { return m_subject; }
    const QString &message() const { return m_message; }
    const QString &reply() const { return m_reply; }
    void setSubject(const QString &v);
    void setMessage(const QString &v);
    void setReply(const QString &v);
    bool submitting() const { return m_submitting; }
    bool sendingReply() const { return m_sendingReply; }
    bool refreshing() const { return m_refreshing; }
    bool threadLoading() const { return m_threadLoading; }
    bool hasSelection() const { return m_selected.has_value(); }
    QVariantMap selectedHeader() const;
    RowListModel *threadList() { return &m_threadRows; }
    qreal entryProgress() const { return m_entry.value(); }

    // The data behind the views (tests read them).
    const Json &ticketsJson() const { return m_tickets; }
    const Json &threadJson() const { return m_thread; }
    const std::optional<Json> &selectedTicket() const { return m_selected; }
    bool threadRefreshRunning() const { return m_refreshTimer != 0; }

    // The view's controls.
    Q_INVOKABLE void reloadTapped();
    // The pull-down refresh of the list: a promise for the view.
    Q_INVOKABLE QCoro::QmlTask reload();
    Q_INVOKABLE void openTicketAt(int index);
    // With a ticket open: back to the tabs; else the screen closes.
    Q_INVOKABLE void back();
    // The header's refresh: the list, or the open thread with the spinner.
    Q_INVOKABLE void refreshTapped();
    Q_INVOKABLE void sendTapped();
    Q_INVOKABLE void submitTapped();

    QCoro::Task<void> loadTickets();
    void openTicket(const Json &ticket);
    QCoro::Task<void> refreshThread(bool showSpinner = false);
    QCoro::Task<void> sendReply();
    QCoro::Task<void> submitTicket();
    void startThreadRefresh();
    void stopThreadRefresh();

signals:
    void ticketsChanged();
    void listStateChanged();
    void tabChanged();
    void fieldsChanged();
    void busyChanged();
    void selectionChanged();
    void threadChanged();
    void progressChanged();
    // After the thread was shown or grew: the view scrolls its list to the end.
    void scrollThreadToEnd();

private:
    void firstShown() override;
    void setLoading(bool v);
    void setBusy(bool &flag, bool v);
    void setTickets(Json tickets);
    void saveTickets();
    void applyRefreshedTicket(const Json &ticket);
    void markOpenTicketSeen(const Json &ticket);
    std::map<QString, QString> readTicketLastSeen() const;
    void clearSelection();
    void syncTicketRows();
    void syncThreadRows();

    Json m_tickets = Json::array();
    bool m_loading = true;
    QString m_loadError;
    int m_tab = 0;
    QString m_subject;
    QString m_message;
    QString m_reply;
    bool m_submitting = false;
    bool m_sendingReply = false;
    bool m_refreshing = false;
    bool m_threadLoading = false;
    std::optional<Json> m_selected;
    Json m_thread = Json::array();
    TimerId m_refreshTimer = 0;
    ClockAnimation m_entry;
    RowListModel m_ticketRows;
    RowListModel m_threadRows;
};

} // namespace tv
