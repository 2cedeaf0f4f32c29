#pragma once
// One withdrawal at a time for the account that sent it. The mark is set when a request leaves
// and holds until the request has ended and a balance read that began after it has come back: a
// form opened before then would work on a balance that may still hold the money being withdrawn.
// Failed reads are tried again with a growing pause, whatever the form or the page does. The
// mark also keeps the last outcome, which the wallet page shows after its form has gone. Both
// belong to the sending account: they end with its scope (a sign-out, another account's
// sign-in), retries included, and no other account sees them or waits on them.
#include <cstdint>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/clock.h"
#include "foundation/epoch.h"
#include "session/account_state.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiProvider;

struct WithdrawalMarkTimings {
    static constexpr Millis firstRetry{2000};
    static constexpr Millis longestRetry{60000};
};

class WithdrawalMark : public QObject {
    Q_OBJECT

public:
    enum class Phase { Idle, Sending, AwaitingBalance };
    enum class Outcome { None, Submitted, Refused, NotConfirmed };

    static WithdrawalMark &instance();
    static void resetForTests();

    // Of the account signed in now: idle and no outcome once the sending account's scope ended.
    Phase phase() const { return owned() ? m_phase : Phase::Idle; }
    bool held() const { return phase() != Phase::Idle; }
    // Balance reads after the withdrawal that failed so far.
    int failedReads() const { return m_failedReads; }
    Outcome outcome() const { return owned() ? m_outcome : Outcome::None; }
    QString outcomeMessage() const { return owned() ? m_outcomeMessage : QString(); }

    // Holds the mark for a request of `account`'s, sent in the account scope `owner`, while the
    // returned token lives; when the last copy goes, the balance is read again until a read
    // comes back.
    std::shared_ptr<const void> send(QPointer<ApiProvider> account, Epoch::Ticket owner);
    // The request was answered: it has ended, whoever still holds a token.
    void answered();
    // Kept only while the sending account is the session's.
    void setOutcome(Outcome outcome, QString message);
    // The sending account's scope ended: the mark, its retries and its outcome go.
    void endAccount();
    // Waits for the first balance read after the request, when one is due.
    QCoro::Task<void> firstRead();

signals:
    void changed();
    void readEnded();

private:
    WithdrawalMark();
    bool owned() const { return m_owner.isCurrent(); }
    void requestEnded(Epoch::Ticket world);
    void release();
    QCoro::Task<void> readBalance(Epoch::Ticket world);

    Epoch m_worlds;
    Phase m_phase = Phase::Idle;
    QPointer<ApiProvider> m_account;
    Epoch::Ticket m_owner; // the sending account's scope
    QMetaObject::Connection m_accountWatch;
    std::uint64_t m_readsBefore = 0;
    int m_failedReads = 0;
    bool m_reading = false;
    ScopedTimer m_retry;
    ScopedTimer m_outcomeShown; // a success note goes like a banner
    Outcome m_outcome = Outcome::None;
    QString m_outcomeMessage;
    AccountState::Registration m_accountState;
};

} // namespace tv
