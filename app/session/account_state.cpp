/*
 * Keeps one process-wide list of the registered sets of pieces and wipes them together or one
 * registration at a time. A Registration owns its Holder and the list only refers to it weakly, so
 * ending a registration withdraws its pieces. The signIn flag travels through each wipe and spares
 * the pieces that a sign-in replaces anyway.
 */
#include "session/account_state.h"

#include <algorithm>
#include <optional>

#include "core/log.h"
#include "storage/preferences_store.h"

namespace tv {

struct AccountState::Registration::Holder {
    std::vector<Piece> pieces;
    std::function<void(bool)> wipeAll;
};

namespace {

using Holder = AccountState::Registration::Holder;

// Weak: a holder that went has taken its pieces with it.
std::vector<std::weak_ptr<Holder>> &holders()
{
    static std::vector<std::weak_ptr<Holder>> list;
    return list;
}

void wipePieces(const std::vector<AccountState::Piece> &pieces, bool signIn)
{
    // Only the pair signIn and replacedBySignIn spares a piece; with signIn false, each piece is
    // wiped.
    for (const AccountState::Piece &piece : pieces)
        if (!(signIn && piece.replacedBySignIn))
            piece.wipe();
}

} // namespace

AccountState::Registration::Registration(std::vector<Piece> pieces, std::function<void(bool)> wipeAll)
    : m_holder(std::make_shared<Holder>(Holder{std::move(pieces), std::move(wipeAll)}))
{
    auto &list = holders();
    // A registration that ends leaves its expired entry behind, so each new one clears those out
    // and the list does not grow with dead entries.
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto &h) { return h.expired(); }), list.end());
    list.push_back(m_holder);
}

AccountState::Registration::~Registration() = default;
AccountState::Registration::Registration(Registration &&other) noexcept = default;
AccountState::Registration &AccountState::Registration::operator=(Registration &&other) noexcept = default;

void AccountState::Registration::wipe(bool signIn) const
{
    // A moved-from registration has no holder and wipes nothing.
    if (m_holder)
        wipePieces(m_holder->pieces, signIn);
}

const std::vector<AccountState::Piece> &AccountState::Registration::pieces() const
{
    // Static, so the returned reference stays valid when there is no holder.
    static const std::vector<Piece> none;
    return m_holder ? m_holder->pieces : none;
}

std::vector<AccountState::Piece> AccountState::pieces()
{
    std::vector<Piece> out;
    for (const auto &holder : holders())
        if (const auto living = holder.lock())
            out.insert(out.end(), living->pieces.begin(), living->pieces.end());
    return out;
}

void AccountState::wipeAll(bool signIn, const Registration *wiped)
{
    // A wipe may make or end holders: go over the ones there were when it began.
    std::vector<std::shared_ptr<Holder>> living;
    // The strong references keep each holder alive until the loop ends, even if a wipe destroys
    // its registration. The holder of `wiped` is left out, for a caller that has already wiped it.
    for (const auto &holder : holders())
        if (auto h = holder.lock(); h && !(wiped && h == wiped->m_holder))
            living.push_back(std::move(h));
    for (const auto &holder : living) {
        // A holder's own wipeAll replaces the piece-by-piece wipe, so it must honour signIn
        // itself.
        if (holder->wipeAll)
            holder->wipeAll(signIn);
        else
            wipePieces(holder->pieces, signIn);
    }
}

void AccountState::wipeInOneWrite(const Registration &registration, PreferencesStore *store, bool signIn, const QString &logTag)
{
    std::optional<PreferencesStore::Batch> batch;
    if (store) {
        // The batch is opened before the wipe and committed after it; with a null store the wipe
        // runs without one.
        batch.emplace(*store);
        batch->keepDue();
    }
    registration.wipe(signIn);
    if (!batch)
        return;
    try {
        // A std::exception from the commit is logged and goes no further, so the caller is not
        // told; the pieces' wipe functions have already run by then.
        batch->commit();
    } catch (const std::exception &e) {
        devLog(lcSession(), logTag + QStringLiteral("The account wipe is due, not yet written: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace tv
