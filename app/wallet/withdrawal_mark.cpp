#include "wallet/withdrawal_mark.h"

#include <algorithm>

#include "core/async.h"
#include "session/api_provider.h"
#include "shell/kit/qev_messenger.h"

namespace tv {
namespace {
const QString kMarkTag = QStringLiteral("[Wallet] ");
}

WithdrawalMark &WithdrawalMark::instance()
{
    static WithdrawalMark mark;
    return mark;
}

WithdrawalMark::WithdrawalMark()
{
    // The mark and its outcome are the sending account's: they go with its other state.
    m_accountState = AccountState::Registration({AccountState::Piece{
        QStringLiteral("withdrawal mark"), [this] { endAccount(); },
        [this] { return m_phase == Phase::Idle && m_outcome == Outcome::None && !m_account; },
        [this] {
            return std::to_string(int(m_phase)) + "/" + std::to_string(int(m_outcome)) + m_outcomeMessage.toStdString();
        }}});
}

void WithdrawalMark::resetForTests() { instance().endAccount(); }

void WithdrawalMark::endAccount()
{
    m_worlds.advance();
    m_retry.cancel();
    disconnect(m_accountWatch);
    m_phase = Phase::Idle;
    m_account.clear();
    m_owner = {};
    m_failedReads = 0;
    m_reading = false;
    m_outcome = Outcome::None;
    m_outcomeMessage.clear();
    emit readEnded();
    emit changed();
}

std::shared_ptr<const void> WithdrawalMark::send(QPointer<ApiProvider> account, Epoch::Ticket owner)
{
    m_retry.cancel();
    m_phase = Phase::Sending;
    m_account = account;
    m_owner = owner;
    m_failedReads = 0;
    m_outcome = Outcome::None;
    m_outcomeMessage.clear();
    // The session announces every change of account; the one that ends the owner's scope ends
    // the mark at once, not at its next retry.
    disconnect(m_accountWatch);
    if (account)
        m_accountWatch = connect(account.data(), &ApiProvider::sessionChanged, this, [this] {
            if (!owned())
                endAccount();
        });
    emit changed();
    const Epoch::Ticket world = m_worlds.advance();
    return std::shared_ptr<const void>(new char(0), [world](const void *p) {
        delete static_cast<const char *>(p);
        instance().requestEnded(world);
    });
}

void WithdrawalMark::setOutcome(Outcome outcome, QString message)
{
    if (!owned())
        return;
    m_outcome = outcome;
    m_outcomeMessage = std::move(message);
    // A failure stays as a warning to check the transactions; the success is news only once.
    if (outcome == Outcome::Submitted)
        m_outcomeShown.start(QevMessenger::kDefaultDuration, [this] {
            if (m_outcome != Outcome::Submitted)
                return;
            m_outcome = Outcome::None;
            m_outcomeMessage.clear();
            emit changed();
        });
    else
        m_outcomeShown.cancel();
    emit changed();
}

void WithdrawalMark::answered() { requestEnded(m_worlds.ticket()); }

void WithdrawalMark::requestEnded(Epoch::Ticket world)
{
    if (!world.isCurrent() || m_phase != Phase::Sending)
        return;
    if (!owned()) {
        endAccount();
        return;
    }
    m_phase = Phase::AwaitingBalance;
    // Only reads that start from now on can carry the balance after the request.
    m_readsBefore = m_account ? m_account->walletHolder().walletReadsStarted() : 0;
    m_reading = true;
    emit changed();
    // Not from inside whatever dropped the last token.
    QMetaObject::invokeMethod(
        this,
        [this, world] {
            if (world.isCurrent())
                fireAndForget(readBalance(world), kMarkTag);
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> WithdrawalMark::firstRead()
{
    if (m_phase == Phase::AwaitingBalance && m_failedReads == 0 && m_reading)
        co_await nextEmission(this, &WithdrawalMark::readEnded);
}

void WithdrawalMark::release()
{
    m_retry.cancel();
    m_phase = Phase::Idle;
    m_account.clear();
    m_failedReads = 0;
    emit changed();
}

// The mark lives as long as the process, so `this` outlasts every wait.
QCoro::Task<void> WithdrawalMark::readBalance(Epoch::Ticket world)
{
    // Another account's balance says nothing about this withdrawal.
    if (!owned()) {
        endAccount();
        co_return;
    }
    QPointer<ApiProvider> account = m_account;
    if (account) {
        m_reading = true;
        auto load = account->walletHolder().loadWallet();
        co_await load;
        if (!world.isCurrent())
            co_return;
        if (!owned()) {
            endAccount();
            co_return;
        }
    }
    m_reading = false;
    if (!account || !m_account) {
        // The account holder went: nothing is left to withdraw from.
        release();
    } else if (account->walletHolder().newestWalletRead() > m_readsBefore) {
        release();
    } else {
        ++m_failedReads;
        const int doublings = std::min(m_failedReads - 1, 5);
        const Millis pause = std::min(WithdrawalMarkTimings::firstRetry * (1 << doublings), WithdrawalMarkTimings::longestRetry);
        m_retry.start(pause, [this, world] {
            if (world.isCurrent())
                fireAndForget(readBalance(world), kMarkTag);
        });
        emit changed();
    }
    emit readEnded();
}

} // namespace tv
