#include "wallet/withdrawal_mark.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "backend/api_result.h"
#include "core/async.h"
#include "core/log.h"
#include "session/api_provider.h"
#include "shell/kit/qev_messenger.h"
#include "storage/owner_only_file.h"
#include "session/wallet_holder.h"

namespace tv {
namespace {

const QString kMarkTag = QStringLiteral("[Wallet] ");

QString &markFileSlot()
{
    static QString path;
    return path;
}

// {"<account>": {"sent_at": <ms since the epoch>}}; empty when absent or unreadable.
Json readMarks(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Json::object();
    Json marks = Json::parse(file.readAll().toStdString(), nullptr, false);
    return marks.is_object() ? marks : Json::object();
}

bool writeMarks(const QString &path, const Json &marks)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeOwnerOnlyJson(path, marks);
}

} // namespace

QString WithdrawalMark::markFile()
{
    if (!markFileSlot().isEmpty())
        return markFileSlot();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/tarnvale/wallet/withdrawals_sent.json");
}

void WithdrawalMark::setMarkFile(const QString &path) { markFileSlot() = path; }

WithdrawalMark &WithdrawalMark::instance()
{
    static WithdrawalMark mark;
    return mark;
}

WithdrawalMark::WithdrawalMark()
{
    // A change of account hides the mark and stops its reads; the mark itself stays with its
    // account for that account's next session.
    m_accountState = AccountState::Registration(
        {AccountState::Piece{QStringLiteral("withdrawal mark"), [this] { followSession(); },
                             [this] {
                                 const Mark *mark = shownMark();
                                 return !mark || (mark->phase == Phase::Idle && mark->outcome == Outcome::None);
                             },
                             [this] {
                                 const Mark *mark = shownMark();
                                 return mark ? std::to_string(int(mark->phase)) + "/" + std::to_string(int(mark->outcome))
                                         + mark->outcomeMessage.toStdString()
                                             : std::string("0/0");
                             }}});
}

void WithdrawalMark::resetForTests()
{
    WithdrawalMark &mark = instance();
    disconnect(mark.m_accountWatch);
    mark.m_marks.clear();
    mark.m_account.clear();
    mark.m_keptTakenUp = false;
    emit mark.readEnded();
    emit mark.changed();
}

QString WithdrawalMark::currentAccount() const
{
    return m_account && m_account->isAuthenticated() ? m_account->accountScope().accountId : QString();
}

WithdrawalMark::Mark *WithdrawalMark::markOf(const QString &accountId) const
{
    const auto it = m_marks.find(accountId);
    return it == m_marks.end() ? nullptr : it->second.get();
}

WithdrawalMark::Mark *WithdrawalMark::shownMark() const
{
    const QString account = currentAccount();
    return account.isEmpty() ? nullptr : markOf(account);
}

WithdrawalMark::Phase WithdrawalMark::phase() const
{
    const Mark *mark = shownMark();
    return mark ? mark->phase : Phase::Idle;
}

int WithdrawalMark::failedReads() const
{
    const Mark *mark = shownMark();
    return mark ? mark->failedReads : 0;
}

WithdrawalMark::Outcome WithdrawalMark::outcome() const
{
    const Mark *mark = shownMark();
    return mark ? mark->outcome : Outcome::None;
}

QString WithdrawalMark::outcomeMessage() const
{
    const Mark *mark = shownMark();
    return mark ? mark->outcomeMessage : QString();
}

void WithdrawalMark::watch(QPointer<ApiProvider> account)
{
    if (account != m_account) {
        disconnect(m_accountWatch);
        m_account = account;
        // The session announces every change of account: the one that takes the sender away
        // stops its reads at once, the one that brings it back takes them up.
        if (account)
            m_accountWatch = connect(account.data(), &ApiProvider::sessionChanged, this, &WithdrawalMark::followSession);
    }
    if (m_keptTakenUp)
        return;
    takeUpKept();
    followSession();
}

void WithdrawalMark::takeUpKept()
{
    m_keptTakenUp = true;
    const Json kept = readMarks(markFile());
    const std::int64_t now = Clock::instance().now().millisSinceEpoch();
    const std::int64_t limit = kApiCallTimeLimit.count();
    for (const auto &[id, entry] : kept.items()) {
        const QString accountId = QString::fromStdString(id);
        std::unique_ptr<Mark> &slot = m_marks[accountId];
        if (slot && slot->phase != Phase::Idle)
            continue;
        if (!slot)
            slot = std::make_unique<Mark>();
        Mark &mark = *slot;
        mark.phase = Phase::Sending;
        const Epoch::Ticket request = mark.sends.advance();
        // The server may still be taking a request that left until the client's wait for it would
        // have ended; a clock set back waits no longer than that wait.
        const Json *sent = entry.is_object() ? jsonMember(entry, "sent_at") : nullptr;
        const std::int64_t sentAt = sent && sent->is_number_integer() ? sent->get<std::int64_t>() : 0;
        const std::int64_t left = std::clamp<std::int64_t>(sentAt + limit - now, 0, limit);
        mark.leftBefore.start(Millis(left), [accountId, request] { instance().requestEnded(accountId, request); });
    }
    emit changed();
}

bool WithdrawalMark::keepOnDisk(const QString &accountId, bool sent)
{
    const QString path = markFile();
    Json marks = readMarks(path);
    if (sent)
        marks[accountId.toStdString()] = Json{{"sent_at", Clock::instance().now().millisSinceEpoch()}};
    else if (!marks.contains(accountId.toStdString()))
        return true;
    else
        marks.erase(accountId.toStdString());
    if (writeMarks(path, marks))
        return true;
    devLog(lcWallet(), kMarkTag + QStringLiteral("cannot write the withdrawal mark to ") + path);
    return false;
}

std::shared_ptr<const void> WithdrawalMark::send(QPointer<ApiProvider> account, const QString &accountId)
{
    watch(account);
    std::unique_ptr<Mark> &slot = m_marks[accountId];
    if (!slot)
        slot = std::make_unique<Mark>();
    Mark &mark = *slot;
    mark.retry.cancel();
    mark.reads.advance();
    mark.phase = Phase::Sending;
    mark.failedReads = 0;
    mark.reading = false;
    mark.outcome = Outcome::None;
    mark.outcomeMessage.clear();
    mark.leftBefore.cancel();
    // A run that ends before the balance after it came back leaves the mark to the next run.
    keepOnDisk(accountId, true);
    emit changed();
    const Epoch::Ticket request = mark.sends.advance();
    return std::shared_ptr<const void>(new char(0), [accountId, request](const void *p) {
        delete static_cast<const char *>(p);
        instance().requestEnded(accountId, request);
    });
}

void WithdrawalMark::setOutcome(Outcome outcome, QString message)
{
    Mark *mark = shownMark();
    if (!mark)
        return;
    mark->outcome = outcome;
    mark->outcomeMessage = std::move(message);
    // A failure stays as a warning to check the transactions; the success is news only once.
    if (outcome == Outcome::Submitted)
        mark->outcomeShown.start(QevMessenger::kDefaultDuration, [this, mark] {
            if (mark->outcome != Outcome::Submitted)
                return;
            mark->outcome = Outcome::None;
            mark->outcomeMessage.clear();
            emit changed();
        });
    else
        mark->outcomeShown.cancel();
    emit changed();
}

void WithdrawalMark::answered()
{
    const QString account = currentAccount();
    if (Mark *mark = markOf(account))
        requestEnded(account, mark->sends.ticket());
}

void WithdrawalMark::requestEnded(const QString &accountId, Epoch::Ticket request)
{
    Mark *mark = markOf(accountId);
    if (!mark || !request.isCurrent() || mark->phase != Phase::Sending)
        return;
    mark->phase = Phase::AwaitingBalance;
    emit changed();
    // Another account signed in meanwhile: the read waits for this account's next session.
    if (!accountId.isEmpty() && accountId == currentAccount())
        startReading(accountId);
}

void WithdrawalMark::startReading(const QString &accountId)
{
    Mark *mark = markOf(accountId);
    if (!mark)
        return;
    // Only reads that start from now on, in this session, can carry the balance after the request.
    mark->readsBefore = m_account ? m_account->walletHolder().walletReadsStarted() : 0;
    mark->reading = true;
    const Epoch::Ticket world = mark->reads.advance();
    emit changed();
    // Not from inside whatever dropped the last token or announced the session.
    QMetaObject::invokeMethod(
        this,
        [this, accountId, world] {
            if (world.isCurrent())
                fireAndForget(readBalance(accountId, world), kMarkTag);
        },
        Qt::QueuedConnection);
}

void WithdrawalMark::followSession()
{
    const QString account = currentAccount();
    bool paused = false;
    for (auto &[id, mark] : m_marks) {
        if (id == account || (!mark->reading && !mark->retry.isActive()))
            continue;
        pause(*mark);
        paused = true;
    }
    Mark *own = account.isEmpty() ? nullptr : markOf(account);
    if (own && own->phase == Phase::AwaitingBalance && !own->reading && !own->retry.isActive())
        startReading(account);
    if (paused)
        emit readEnded();
    emit changed();
}

QCoro::Task<void> WithdrawalMark::firstRead()
{
    const Mark *mark = shownMark();
    if (mark && mark->phase == Phase::AwaitingBalance && mark->failedReads == 0 && mark->reading)
        co_await nextEmission(this, &WithdrawalMark::readEnded);
}

void WithdrawalMark::pause(Mark &mark)
{
    mark.reads.advance();
    mark.retry.cancel();
    mark.reading = false;
}

void WithdrawalMark::release(const QString &accountId, Mark &mark, bool kept)
{
    pause(mark);
    mark.phase = Phase::Idle;
    mark.failedReads = 0;
    if (kept)
        keepOnDisk(accountId, false);
    emit changed();
}

// The mark lives as long as the process, so `this` outlasts every wait; the account's entry is
// looked up again after each.
QCoro::Task<void> WithdrawalMark::readBalance(QString accountId, Epoch::Ticket world)
{
    QPointer<ApiProvider> account = m_account;
    if (!world.isCurrent())
        co_return;
    if (account && accountId == currentAccount()) {
        auto load = account->walletHolder().loadWallet();
        co_await load;
        if (!world.isCurrent())
            co_return;
    }
    Mark *mark = markOf(accountId);
    if (!mark)
        co_return;
    mark->reading = false;
    if (accountId != currentAccount()) {
        // Another account's balance says nothing about this withdrawal: wait for this one's return.
        pause(*mark);
    } else if (!account || !m_account) {
        // The account holder went: nothing is left to withdraw from in this run; the next run
        // finds the mark on disk.
        release(accountId, *mark, false);
    } else if (account->walletHolder().newestWalletRead() > mark->readsBefore) {
        release(accountId, *mark, true);
    } else {
        ++mark->failedReads;
        const int doublings = std::min(mark->failedReads - 1, 5);
        const Millis pause = std::min(WithdrawalMarkTimings::firstRetry * (1 << doublings), WithdrawalMarkTimings::longestRetry);
        mark->retry.start(pause, [this, accountId, world] {
            if (world.isCurrent())
                fireAndForget(readBalance(accountId, world), kMarkTag);
        });
        emit changed();
    }
    emit readEnded();
}

} // namespace tv
