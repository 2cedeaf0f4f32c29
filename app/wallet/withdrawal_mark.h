#pragma once
// One withdrawal at a time for the whole App. The mark is set when a request leaves and holds
// until the request has ended and a balance read that began after it has come back: a form
// opened before then would work on a balance that may still hold the money being withdrawn.
// Failed reads are tried again with a growing pause, whatever the form or the page does. The
// mark also keeps the last outcome, which the wallet page shows after its form has gone.
#include <cstdint>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/clock.h"
#include "core/epoch.h"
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

    Phase phase() const { return m_phase; }
    bool held() const { return m_phase != Phase::Idle; }
    // Balance reads after the withdrawal that failed so far.
    int failedReads() const { return m_failedReads; }
    Outcome outcome() const { return m_outcome; }
    QString outcomeMessage() const { return m_outcomeMessage; }

    // Holds the mark for a request of `account`'s while the returned token lives; when the last
    // copy goes, the balance is read again until a read comes back.
    std::shared_ptr<const void> send(QPointer<ApiProvider> account);
    // The request was answered: it has ended, whoever still holds a token.
    void answered();
    void setOutcome(Outcome outcome, QString message);
    // Waits for the first balance read after the request, when one is due.
    QCoro::Task<void> firstRead();

signals:
    void changed();
    void readEnded();

private:
    WithdrawalMark() = default;
    void requestEnded(Epoch::Ticket world);
    void release();
    QCoro::Task<void> readBalance(Epoch::Ticket world);

    Epoch m_worlds;
    Phase m_phase = Phase::Idle;
    QPointer<ApiProvider> m_account;
    std::uint64_t m_readsBefore = 0;
    int m_failedReads = 0;
    bool m_reading = false;
    ScopedTimer m_retry;
    Outcome m_outcome = Outcome::None;
    QString m_outcomeMessage;
};

} // namespace tv
