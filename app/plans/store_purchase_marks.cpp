// The store client's record of the purchases it holds: bought transactions not yet accepted by
// the server, and the running marks of purchases under way, kept in the file every instance shares.
#include "plans/store_purchase_client.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/clock.h"
#include "core/log.h"
#include "plans/held_store_purchases.h"

namespace tv {
namespace {

using namespace held_purchases;

QString &heldFileSlot()
{
    static QString path;
    return path;
}

// A record that could not be written is tried again this often, until it is on disk.
constexpr Millis kRewriteEvery{30'000};

void eraseOrder(Json &held, const std::string &order)
{
    for (auto it = held.begin(); it != held.end();) {
        if (it->is_object())
            it->erase(order);
        if (it->is_object() && it->empty())
            it = held.erase(it);
        else
            ++it;
    }
}

} // namespace

void AppleIAP::refreshHeld() const
{
    const HeldLock lock(m_heldFile, "read");
    // A read that failed for a moment says nothing new: what was last read still holds.
    if (std::optional<Json> read = readHeldFile(m_heldFile))
        m_held = std::move(*read);
}

bool AppleIAP::changeHeld(const std::function<void(Json &)> &change)
{
    const HeldLock lock(m_heldFile, "changed");
    const std::optional<Json> current = readHeldFile(m_heldFile);
    if (!current)
        return false;
    Json changed = *current;
    // What this process kept while the file could not take it goes with the next write.
    for (const auto &known : m_bought.items()) {
        Json &account = changed[storeJsonText(known.value(), "account").toStdString()];
        if (!account.is_object())
            account = Json::object();
        Json &entry = account[known.key()];
        if (!entry.is_object())
            entry = Json::object();
        if (!hasTransaction(entry)) {
            entry["transaction"] = known.value().value("transaction", std::string());
            if (known.value().contains("promo_code"))
                entry["promo_code"] = known.value()["promo_code"];
        }
    }
    change(changed);
    pruneHeld(changed);
    // The user has paid for what this file holds: it is written whole or not at all, and what
    // this client goes by is what the file holds.
    const bool written = writeOwnerOnly(m_heldFile, changed, "held transactions");
    if (written && !m_bought.empty()) {
        iapLog(QStringLiteral("Transactions kept in this process are now written"));
        m_bought = Json::object();
    }
    m_held = written ? std::move(changed) : *current;
    return written;
}

QString AppleIAP::refusedFile() const
{
    return QFileInfo(m_heldFile).absolutePath() + QStringLiteral("/refused_transactions.json");
}

QString AppleIAP::creditedFile() const
{
    return QFileInfo(m_heldFile).absolutePath() + QStringLiteral("/credited_transactions.json");
}

QString AppleIAP::heldFile()
{
    if (!heldFileSlot().isEmpty())
        return heldFileSlot();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/tarnvale/storekit/held_transactions.json");
}

void AppleIAP::setHeldFile(const QString &path) { heldFileSlot() = path; }

const Json *AppleIAP::fileEntry(const QString &orderId) const
{
    const std::string order = orderId.toStdString();
    for (const auto &account : m_held.items()) {
        if (!account.value().is_object())
            continue;
        const auto it = account.value().find(order);
        if (it != account.value().end() && entryHolds(*it))
            return &*it;
    }
    return nullptr;
}

const Json *AppleIAP::heldEntry(const QString &orderId) const
{
    if (const Json *entry = fileEntry(orderId))
        return entry;
    // Bought here while the file could not take it.
    const auto known = m_bought.find(orderId.toStdString());
    return known != m_bought.end() ? &*known : nullptr;
}

const Json *AppleIAP::heldEntryOf(const QString &accountKey, const QString &orderId) const
{
    const std::string order = orderId.toStdString();
    if (const auto account = m_held.find(accountKey.toStdString()); account != m_held.end() && account->is_object()) {
        const auto it = account->find(order);
        if (it != account->end() && entryHolds(*it))
            return &*it;
    }
    const auto known = m_bought.find(order);
    if (known != m_bought.end() && storeJsonText(*known, "account") == accountKey)
        return &*known;
    return nullptr;
}

bool AppleIAP::knowsTransaction(const QString &transactionId) const
{
    const auto names = [&](const Json &entry) { return storeJsonText(entry, "transaction") == transactionId; };
    for (const auto &known : m_bought)
        if (names(known))
            return true;
    for (const auto &account : m_held)
        if (account.is_object())
            for (const auto &entry : account)
                if (names(entry))
                    return true;
    const HeldLock lock(m_heldFile, "read");
    // A refusal for good leaves the store's transaction unfinished: it is not taken up again.
    for (const Json &record : readJsonArray(refusedFile()).value_or(Json::array()))
        if (names(record))
            return true;
    return false;
}

bool AppleIAP::keptUnrecorded(const QString &orderId) const { return m_bought.contains(orderId.toStdString()); }

bool AppleIAP::holdsTransaction(const QString &orderId) const
{
    refreshHeld();
    return heldEntry(orderId) != nullptr;
}

std::optional<QString> AppleIAP::heldTransaction(const QString &orderId) const
{
    const Json *entry = heldEntry(orderId);
    if (!entry)
        return std::nullopt;
    const QString id = storeJsonText(*entry, "transaction");
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

std::vector<QString> AppleIAP::heldOrders(const QString &accountKey) const
{
    refreshHeld();
    std::vector<QString> orders;
    const auto it = m_held.find(accountKey.toStdString());
    if (it != m_held.end() && it->is_object())
        for (const auto &order : it->items())
            if (entryHolds(order.value()))
                orders.push_back(QString::fromStdString(order.key()));
    for (const auto &known : m_bought.items()) {
        const QString order = QString::fromStdString(known.key());
        if (storeJsonText(known.value(), "account") == accountKey
            && std::find(orders.begin(), orders.end(), order) == orders.end())
            orders.push_back(order);
    }
    return orders;
}

bool AppleIAP::purchaseRunning(const QString &orderId) const
{
    if (m_running.count(orderId) > 0)
        return true;
    refreshHeld();
    const Json *entry = heldEntry(orderId);
    return entry && markIsLive(*entry);
}

AppleIAP::Claim AppleIAP::claimRunning(const StoreHandOverRequest &request)
{
    for (const auto &known : m_bought)
        if (storeJsonText(known, "account") == request.accountKey)
            return Claim::Busy;
    bool busy = false;
    const std::string key = request.accountKey.toStdString();
    const bool written = changeHeld([&](Json &held) {
        pruneHeld(held);
        // One store purchase of an account at a time, across instances: anything held or running
        // may be what the order, or an earlier one, was already bought with.
        if (const auto it = held.find(key); it != held.end() && it->is_object() && !it->empty()) {
            busy = true;
            return;
        }
        Json entry = Json::object();
        entry["running"] = ownRunningMark(m_instance);
        held[key][request.orderId.toStdString()] = entry;
    });
    if (busy)
        return Claim::Busy;
    // Unmarked, the purchase would be invisible to other instances and its record could not follow.
    return written ? Claim::Claimed : Claim::NotRecorded;
}

void AppleIAP::endRunning(const QString &orderId)
{
    const auto it = m_running.find(orderId);
    if (it != m_running.end() && --it->second > 0)
        return;
    if (it != m_running.end())
        m_running.erase(it);
    refreshHeld();
    const std::string order = orderId.toStdString();
    const auto ours = [&](const Json &held) {
        for (const auto &account : held)
            if (account.is_object() && account.contains(order) && markIsInstance(account[order], m_instance))
                return true;
        return false;
    };
    if (!ours(m_held))
        return;
    const bool written = changeHeld([&](Json &held) {
        for (auto &account : held)
            if (account.is_object() && account.contains(order) && markIsInstance(account[order], m_instance))
                account[order].erase("running");
    });
    // The mark then holds the order until this process ends.
    if (!written)
        iapLog(QStringLiteral("Running mark of order %1 not removed").arg(orderId));
}

bool AppleIAP::hold(const StoreHandOverRequest &request, const QString &transactionId)
{
    const bool written = changeHeld([&](Json &held) {
        Json &account = held[request.accountKey.toStdString()];
        if (!account.is_object())
            account = Json::object();
        // The running mark stays until the purchase ends.
        Json &entry = account[request.orderId.toStdString()];
        if (!entry.is_object())
            entry = Json::object();
        entry["transaction"] = transactionId.toStdString();
        if (request.promoCode && !request.promoCode->isEmpty())
            entry["promo_code"] = request.promoCode->toStdString();
        else
            entry.erase("promo_code");
    });
    const std::string order = request.orderId.toStdString();
    if (written) {
        // The shared file holds it: what another instance does with it counts.
        m_bought.erase(order);
        return true;
    }
    keepRewriting();
    // Known to this process whatever the file does: nothing is lost while it runs.
    iapLog(QStringLiteral("Transaction %1 of order %2 not written; kept in this process").arg(transactionId, request.orderId));
    Json known = Json::object();
    known["account"] = request.accountKey.toStdString();
    known["transaction"] = transactionId.toStdString();
    if (request.promoCode && !request.promoCode->isEmpty())
        known["promo_code"] = request.promoCode->toStdString();
    m_bought[order] = known;
    return false;
}

bool AppleIAP::dropHeldPromo(const QString &orderId)
{
    const std::string order = orderId.toStdString();
    if (const auto known = m_bought.find(order); known != m_bought.end())
        known->erase("promo_code");
    return changeHeld([&](Json &held) {
        for (auto &account : held)
            if (account.is_object() && account.contains(order) && account[order].is_object())
                account[order].erase("promo_code");
    });
}

bool AppleIAP::releaseRefused(const StoreHandOverRequest &request, const QString &transactionId, qint64 code,
                              const QString &message)
{
    iapLog(QStringLiteral("Hand-over refused for good: order %1, transaction %2: %3 %4")
               .arg(request.orderId, transactionId, QString::number(code), message));
    Json record = Json::object();
    record["account"] = request.accountKey.toStdString();
    record["order"] = request.orderId.toStdString();
    record["transaction"] = transactionId.toStdString();
    if (request.promoCode && !request.promoCode->isEmpty())
        record["promo_code"] = request.promoCode->toStdString();
    record["code"] = code;
    record["message"] = message.toStdString();
    record["refused_at"] = Clock::instance().now().toUtc().toIso8601();
    const std::string order = request.orderId.toStdString();
    bool recorded = false;
    const bool written = changeHeld([&](Json &held) {
        // The record goes first: the transaction is never in neither file.
        std::optional<Json> records = readJsonArray(refusedFile());
        if (!records)
            return;
        records->push_back(record);
        if (!writeOwnerOnly(refusedFile(), *records, "refused transactions"))
            return;
        recorded = true;
        for (auto &account : held)
            if (account.is_object())
                account.erase(order);
    });
    if (!recorded) {
        iapLog(QStringLiteral("Refusal of order %1 not recorded; the transaction stays held").arg(request.orderId));
        return false;
    }
    m_bought.erase(order);
    if (!written)
        iapLog(QStringLiteral("Refused transaction of order %1 still in the held file").arg(request.orderId));
    return true;
}

bool AppleIAP::releaseCredited(const StoreHandOverRequest &request, const QString &transactionId)
{
    const std::string order = request.orderId.toStdString();
    m_bought.erase(order);
    Json record = Json::object();
    record["account"] = request.accountKey.toStdString();
    record["order"] = order;
    record["transaction"] = transactionId.toStdString();
    record["credited_at"] = Clock::instance().now().toUtc().toIso8601();
    // Left in the file, it is sent again later and the server then lists the order as paid.
    return changeHeld([&](Json &held) {
        // Until the store has finished it: delivered again, it is finished without a word, as the
        // user already saw it credited. Without the record it is only told twice.
        if (std::optional<Json> records = readJsonArray(creditedFile())) {
            records->push_back(record);
            writeOwnerOnly(creditedFile(), *records, "credited transactions");
        }
        eraseOrder(held, order);
    });
}

bool AppleIAP::wasCredited(const QString &transactionId) const
{
    const HeldLock lock(m_heldFile, "read");
    for (const Json &record : readJsonArray(creditedFile()).value_or(Json::array()))
        if (storeJsonText(record, "transaction") == transactionId)
            return true;
    return false;
}

void AppleIAP::forgetCredited(const QString &transactionId)
{
    const HeldLock lock(m_heldFile, "changed");
    std::optional<Json> records = readJsonArray(creditedFile());
    if (!records)
        return;
    Json left = Json::array();
    for (const Json &record : *records)
        if (storeJsonText(record, "transaction") != transactionId)
            left.push_back(record);
    if (left.size() == records->size())
        return;
    if (left.empty())
        QFile::remove(creditedFile());
    else
        writeOwnerOnly(creditedFile(), left, "credited transactions");
}

void AppleIAP::keepRewriting()
{
    if (m_rewrite.isActive())
        return;
    // A write with no change of its own carries what this process kept.
    m_rewrite.start(kRewriteEvery, [this] {
        if (!m_bought.empty())
            changeHeld([](Json &) {});
        if (!m_bought.empty())
            keepRewriting();
    });
}

} // namespace tv
