#pragma once
// What belongs to an account, declared in one list. Every holder of an account's data (the
// stored caches, the persisted session, the service's lists and kept replies, the account
// holder's fields, a feature's marks) registers its pieces here while it lives. The wipe at an
// account change (logout, deletion, a sign-in as another account) runs over this list, and the
// tests take their rows from it: a piece registered here is wiped and tested at once.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

namespace tv {

class PreferencesStore;

class AccountState {
public:
    struct Piece {
        QString name;
        std::function<void()> wipe;
        // Nothing of any account is left in it.
        std::function<bool()> isEmpty;
        // What the screens or the stored copies show of it, as text; unset for bookkeeping
        // (flags, times) that every account has alike.
        std::function<std::string()> shown;
        // A sign-in as another account replaces it rather than wiping it (the stored session).
        bool replacedBySignIn = false;
    };

    // A holder's pieces, listed while it lives.
    class Registration {
    public:
        Registration() = default;
        // `wipeAll`: how the holder wipes its pieces at a change of account (its own batching
        // and notifications around them); unset: they are wiped in their order.
        explicit Registration(std::vector<Piece> pieces, std::function<void(bool signIn)> wipeAll = {});
        ~Registration();
        Registration(Registration &&other) noexcept;
        Registration &operator=(Registration &&other) noexcept;
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;

        // Wipes this holder's pieces, in their order; `signIn`: those a sign-in replaces stay.
        void wipe(bool signIn = false) const;
        const std::vector<Piece> &pieces() const;

        struct Holder;

    private:
        friend class AccountState;
        std::shared_ptr<Holder> m_holder;
    };

    // Every piece of every living holder, in the order they registered.
    static std::vector<Piece> pieces();
    // The wipe of a change of account: every holder's pieces; `wiped`: a holder that has just
    // wiped its own (the session service at a logout), left as it is.
    static void wipeAll(bool signIn = false, const Registration *wiped = nullptr);
    // A holder's wipe as one write of its stored copies (none: in memory only). A write that
    // cannot be made stays due and goes with the next write that succeeds, so a later start never
    // finds them; `logTag` leads the log line that says so.
    static void wipeInOneWrite(const Registration &registration, PreferencesStore *store, bool signIn, const QString &logTag);
};

} // namespace tv
