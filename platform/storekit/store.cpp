/*
 * Plays a shop out of two JSON files: the catalogue is only read, while the ledger is read,
 * changed and written back whole. Neither is cached, so each request sees the files as they are
 * when it runs. The requests that return a task first copy the shared file names, then wait one
 * main loop turn, and only then touch the files. purchase() appends a transaction with verified
 * set or clear; unfinished() lists the verified ones until finish() marks them. Between reading
 * and writing the ledger there is no suspension, so requests resumed on the main loop cannot
 * interleave there and lose an entry.
 */
#include "storekit/store.h"

#include <coroutine>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "foundation/bundle.h"
#include "foundation/xdg_dirs.h"

namespace tv::storekit {

// Held by shared_ptr so that a waiting request keeps the file names alive after its Store is
// destroyed.
struct Store::State {
    QString catalogue;
    QString ledger;
};

namespace {

// Resumes the awaiting coroutine on a later turn of the main loop, so that answers never come
// inside the caller's own call.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        // The queued call runs in the thread of the application object, so a request continues
        // there whichever thread began it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// A file that cannot be opened and one that does not parse both give null, so callers check the
// type of the result instead of catching errors.
Json readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    const QByteArray bytes = file.readAll();
    // The last argument turns parse exceptions off; a syntax error then comes back as a discarded
    // value, which the next line turns into null.
    Json value = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    return value.is_discarded() ? Json() : value;
}

// A missing key, a value of another type and a non-object all read as an empty string, so callers
// need only test for emptiness.
QString text(const Json &object, const char *key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

Json catalogueOf(const Store::State &state)
{
    Json catalogue = readJson(state.catalogue);
    return catalogue.is_object() ? catalogue : Json::object();
}

// Returns a copy, not a reference, because purchase() passes a temporary catalogue that is gone
// before its loop body runs.
Json productEntries(const Json &catalogue)
{
    const auto it = catalogue.find("products");
    return it != catalogue.end() && it->is_array() ? *it : Json::array();
}

// Fills in whatever is absent or of the wrong type, so callers can index "transactions" and
// "next_transaction_id" without checking, even on a const ledger.
Json ledgerOf(const Store::State &state)
{
    Json ledger = readJson(state.ledger);
    if (!ledger.is_object())
        ledger = Json::object();
    if (!ledger.contains("transactions") || !ledger["transactions"].is_array())
        ledger["transactions"] = Json::array();
    if (!ledger.contains("next_transaction_id") || !ledger["next_transaction_id"].is_number_unsigned())
        ledger["next_transaction_id"] = std::uint64_t{2000000000000001};
    return ledger;
}

void writeLedger(const Store::State &state, const Json &ledger)
{
    // A directory that cannot be made shows up as the failed open below.
    QDir().mkpath(QFileInfo(state.ledger).absolutePath());
    QSaveFile file(state.ledger);
    if (!file.open(QIODevice::WriteOnly))
        throw StoreError(QStringLiteral("The store ledger cannot be written"));
    // QSaveFile writes to a temporary file and replaces the ledger only in commit(), so a failed
    // write leaves the old ledger whole. It also remembers write errors, which is why commit()
    // alone is checked.
    file.write(QByteArray::fromStdString(ledger.dump(2)));
    if (!file.commit())
        throw StoreError(QStringLiteral("The store ledger cannot be written"));
}

Transaction transactionOf(const Json &entry)
{
    Transaction t;
    // An id that is missing or not an unsigned number leaves the default 0.
    if (entry.contains("id") && entry["id"].is_number_unsigned())
        t.id = entry["id"].get<std::uint64_t>();
    t.productId = text(entry, "product_id");
    t.orderId = text(entry, "order_id");
    t.account = text(entry, "account");
    t.promoCode = text(entry, "promo_code");
    t.verified = entry.value("verified", false);
    t.finished = entry.value("finished", false);
    return t;
}

// Kept out of the coroutines: GCC 12 mis-compiles braced JSON with literal keys inside them.
Json ledgerEntry(const Transaction &t)
{
    Json entry = Json::object();
    entry["id"] = t.id;
    entry["product_id"] = t.productId.toStdString();
    entry["order_id"] = t.orderId.toStdString();
    entry["account"] = t.account.toStdString();
    if (!t.promoCode.isEmpty())
        entry["promo_code"] = t.promoCode.toStdString();
    entry["verified"] = t.verified;
    entry["finished"] = t.finished;
    return entry;
}

} // namespace

Store::Store(QString catalogueFile, QString ledgerFile)
    : d(std::make_shared<State>(State{std::move(catalogueFile), std::move(ledgerFile)}))
{
}

std::shared_ptr<Store> Store::shared()
{
    // Built once, on the first call: later changes to the two environment variables have no
    // effect. A variable set to an empty string counts as unset.
    static std::shared_ptr<Store> store = [] {
        QString catalogue = qEnvironmentVariable("TARNVALE_STORE_CATALOGUE");
        if (catalogue.isEmpty())
            catalogue = Bundle::main().filePath(QStringLiteral("storekit/catalogue.json"));
        QString ledger = qEnvironmentVariable("TARNVALE_STORE_LEDGER");
        if (ledger.isEmpty())
            ledger = xdgDataHome() + QStringLiteral("/tarnvale/storekit/ledger.json");
        return std::make_shared<Store>(catalogue, ledger);
    }();
    return store;
}

const QString &Store::catalogueFile() const { return d->catalogue; }
const QString &Store::ledgerFile() const { return d->ledger; }

QCoro::Task<std::vector<Product>> Store::products(QStringList ids) const
{
    const auto state = d; // `this` may be gone after the suspension
    co_await NextTurn{};
    const Json catalogue = catalogueOf(*state);
    // Checked before any product is looked up, so a catalogue with this text fails the request
    // whatever ids were asked for.
    if (const QString failure = text(catalogue, "query_error"); !failure.isEmpty())
        throw StoreError(failure);
    std::vector<Product> found;
    for (const Json &entry : productEntries(catalogue)) {
        const QString id = text(entry, "id");
        // Ids without an entry are left out silently, so the result can be shorter than the
        // request, or empty.
        if (id.isEmpty() || !ids.contains(id))
            continue;
        found.push_back(Product{id, text(entry, "display_name"), text(entry, "description"), text(entry, "display_price")});
    }
    co_return found;
}

QCoro::Task<PurchaseResult> Store::purchase(Product product, PurchaseOptions options) const
{
    const auto state = d;
    co_await NextTurn{};
    // Stays null unless an entry matches. The loop does not stop at a match, so of several entries
    // with the same id the last one decides.
    Json entry;
    for (const Json &candidate : productEntries(catalogueOf(*state)))
        if (text(candidate, "id") == product.id)
            entry = candidate;
    if (entry.is_null())
        throw StoreError(QStringLiteral("Unknown product: ") + product.id);

    // Only the id of the passed product is used; outcome and reason come from the catalogue as it
    // is now. Cancelled, pending, unknown and error all leave before the ledger is read, so they
    // record nothing.
    const QString outcome = text(entry, "outcome");
    const QString reason = text(entry, "reason");
    PurchaseResult result;
    if (outcome == u"cancelled") {
        result.kind = PurchaseResult::Kind::UserCancelled;
        co_return result;
    }
    if (outcome == u"pending") {
        result.kind = PurchaseResult::Kind::Pending;
        co_return result;
    }
    if (outcome == u"unknown") {
        result.kind = PurchaseResult::Kind::Unknown;
        co_return result;
    }
    if (outcome == u"error")
        throw StoreError(reason.isEmpty() ? QStringLiteral("The purchase failed") : reason);

    // Any outcome not handled above counts as verified, including a missing one.
    const bool verified = outcome != u"unverified";
    Json ledger = ledgerOf(*state);
    Transaction transaction{ledger["next_transaction_id"].get<std::uint64_t>(),
                            product.id,
                            options.orderId,
                            options.account,
                            verified,
                            false,
                            options.promoCode};
    // The raised counter and the new entry go out in one write: with the counter at 7, the entry
    // gets id 7 and the file holds 8 for the next purchase.
    ledger["next_transaction_id"] = transaction.id + 1;
    ledger["transactions"].push_back(ledgerEntry(transaction));
    writeLedger(*state, ledger);

    // Reached only once the ledger is on disk, since writeLedger() throws otherwise. An unverified
    // purchase is a Success too; callers must look at the verification to tell them apart.
    result.kind = PurchaseResult::Kind::Success;
    result.verification = VerificationResult{
        transaction, verified,
        verified ? QString() : (reason.isEmpty() ? QStringLiteral("The transaction could not be verified") : reason)};
    co_return result;
}

QCoro::Task<void> Store::finish(std::uint64_t transactionId) const
{
    const auto state = d;
    co_await NextTurn{};
    Json ledger = ledgerOf(*state);
    // Iterates by reference so that the mark lands in the ledger itself. An id that matches
    // nothing is no error: the ledger is written back with no entry marked.
    for (Json &entry : ledger["transactions"])
        if (transactionOf(entry).id == transactionId)
            entry["finished"] = true;
    writeLedger(*state, ledger);
}

QCoro::Task<std::vector<Transaction>> Store::unfinished() const
{
    const auto state = d;
    co_await NextTurn{};
    std::vector<Transaction> open;
    const Json ledger = ledgerOf(*state);
    for (const Json &entry : ledger["transactions"]) {
        Transaction t = transactionOf(entry);
        // Unverified transactions stay in the ledger but are not delivered again.
        if (t.verified && !t.finished)
            open.push_back(std::move(t));
    }
    co_return open;
}

std::vector<Transaction> Store::transactions() const
{
    std::vector<Transaction> list;
    // Includes finished and unverified entries, in the order they were added. Nothing suspends
    // here, so no copy of the shared state is taken.
    const Json ledger = ledgerOf(*d);
    for (const Json &entry : ledger["transactions"])
        list.push_back(transactionOf(entry));
    return list;
}

} // namespace tv::storekit
