#pragma once
// One withdrawal at a time for each account. The mark is set when a request leaves and holds
// until the request has ended and a balance read that began after it has come back: a form
// opened before then would work on a balance that may still hold the money being withdrawn.
// Failed reads are tried again with a growing pause, whatever the form or the page does. The
// mark also keeps the last outcome, which the wallet page shows after its form has gone.
// Both belong to the sending account, not to one of its sessions: a sign-out and a sign-in as
// the same account find them again, and the balance read they wait for runs in the account's
// new session. No other account sees them or waits on them, and while another account is
// signed in nothing of them runs.
// A request that left is also kept on disk for its account until the balance read after it came
// back: a run that ends while the request is on its way leaves it to the next run, which holds the
// mark until the request's time is up and a balance read after that has come back.
#include <cstdint>
#include <map>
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
    // Forgets what is in memory, as the end of the process does; the file stays.
    static void resetForTests();

    // Where the requests that left are kept: <XDG data home>/tarnvale/wallet/withdrawals_sent.json
    // unless a test set another file.
    static QString markFile();
    static void setMarkFile(const QString &path);

    // The account holder whose session says who is signed in. The wallet page hands it over when
    // it finds it: the marks an earlier run left on disk are taken up then, before any Withdraw.
    void watch(QPointer<ApiProvider> account);

    // Of the account signed in now.
    Phase phase() const;
    bool held() const { return phase() != Phase::Idle; }
    // Balance reads after the withdrawal that failed so far.
    int failedReads() const;
    Outcome outcome() const;
    QString outcomeMessage() const;

    // Holds the mark of `accountId` (the account signed in to `account`) while the returned token
    // lives; when the last copy goes, the balance is read again, in whichever session of that
    // account is signed in then, until a read comes back.
    std::shared_ptr<const void> send(QPointer<ApiProvider> account, const QString &accountId);
    // The request of the account signed in now was answered: it has ended, whoever still holds
    // a token.
    void answered();
    // For the account signed in now.
    void setOutcome(Outcome outcome, QString message);
    // The session changed account: another account's mark stops its reads and hides; the
    // signed-in account's own mark takes up the balance read it waits for.
    void followSession();
    // Waits for the first balance read after the request, when one is due.
    QCoro::Task<void> firstRead();

signals:
    void changed();
    void readEnded();

private:
    struct Mark {
        Phase phase = Phase::Idle;
        Outcome outcome = Outcome::None;
        QString outcomeMessage;
        std::uint64_t readsBefore = 0;
        int failedReads = 0;
        bool reading = false;
        Epoch sends; // a new request ends the last one's hold on the mark
        Epoch reads; // a new request, a release or the account leaving the session ends its reads
        ScopedTimer retry;
        ScopedTimer outcomeShown; // a success note goes like a banner
        ScopedTimer leftBefore;   // an earlier run's request counts as ended once its time is up
    };

    WithdrawalMark();
    QString currentAccount() const;
    Mark *markOf(const QString &accountId) const;
    Mark *shownMark() const;
    void requestEnded(const QString &accountId, Epoch::Ticket world);
    void startReading(const QString &accountId);
    void pause(Mark &mark);
    // `kept`: the read after the request came back, so its record on disk goes too.
    void release(const QString &accountId, Mark &mark, bool kept);
    // The marks of requests that left in an earlier run, once per run.
    void takeUpKept();
    // Writes or removes the account's record of a request that left; false when the file could
    // not be written.
    bool keepOnDisk(const QString &accountId, bool sent);
    QCoro::Task<void> readBalance(QString accountId, Epoch::Ticket world);

    std::map<QString, std::unique_ptr<Mark>> m_marks;
    // The account holder the requests were sent through; its session says who is signed in.
    QPointer<ApiProvider> m_account;
    QMetaObject::Connection m_accountWatch;
    QString m_following; // the account whose mark was last taken up
    bool m_keptTakenUp = false;
    AccountState::Registration m_accountState;
};

} // namespace tv
