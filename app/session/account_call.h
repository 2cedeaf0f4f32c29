#pragma once
// The one way a feature sends a call of an account's: with that account's own token, inside its
// scope. The shared client's token is the session's and only the session sets it, so a call
// prepared across a wait (the endpoint still being found) can never leave one account's token in
// the client after another signed in; a call whose account went is not sent, and its late reply
// is dropped (ApiResponse::scopeEnded).
#include <optional>

#include <QString>

#include "backend/bearer.h"
#include "session/account_scope.h"
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiClient;

class AccountCall {
public:
    AccountCall() = default; // no account: nothing is sent
    explicit AccountCall(AccountScope scope, ApiClient *client = nullptr);
    // A call of the account this token stands for, taken wherever it lands: a paid store
    // transaction's hand-over, whose answer settles the transaction whoever is signed in by then.
    static AccountCall withToken(std::optional<QString> token, ApiClient *client = nullptr);

    const AccountScope &scope() const { return m_scope; }
    bool hasToken() const { return m_scope.token && !m_scope.token->isEmpty(); }
    // The account is still the session's (always, for a call taken wherever it lands).
    bool isCurrent() const { return !m_scoped || m_scope.isCurrent(); }
    ApiClient &client() const;
    Bearer bearer() const;
    // An endpoint group whose calls go out as this account.
    template <typename Group>
    Group api() const
    {
        return Group(client(), bearer());
    }

private:
    AccountScope m_scope;
    ApiClient *m_client = nullptr;
    bool m_scoped = true;
};

// The client ready for `call`: its endpoint known (found now when it is not yet) and its room set.
// False when the call's account has no token or is no longer the session's after the wait.
QCoro::Task<bool> prepareAccountCall(AccountCall call);

} // namespace tv
