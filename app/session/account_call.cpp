/*
 * Ties a call to one account's token and ticket, and readies the client before the call goes out.
 */
#include "session/account_call.h"

#include "backend/api_client.h"

namespace tv {

AccountCall::AccountCall(AccountScope scope, ApiClient *client) : m_scope(std::move(scope)), m_client(client) {}

AccountCall AccountCall::withToken(std::optional<QString> token, ApiClient *client)
{
    AccountCall call(AccountScope{std::move(token), QString(), {}}, client);
    // Makes isCurrent() hold whatever the session does, and makes bearer() leave the ticket out.
    call.m_scoped = false;
    return call;
}

ApiClient &AccountCall::client() const { return m_client ? *m_client : ApiClient::instance(); }

Bearer AccountCall::bearer() const
{
    Bearer as;
    // Never empty: an empty bearer would send with whatever token the session holds.
    as.token = m_scope.token.value_or(QString());
    if (m_scoped)
        as.scope = m_scope.ticket;
    return as;
}

QCoro::Task<bool> prepareAccountCall(AccountCall call)
{
    if (!call.hasToken() || !call.isCurrent())
        co_return false;
    ApiClient *client = &call.client();
    if (!client->hasEndpoint()) {
        auto init = client->initialize();
        co_await init;
        // The account may have changed while the coroutine was suspended, so the check made before
        // the wait no longer counts; without this one the room would be applied for an ended call.
        if (!call.isCurrent())
            co_return false;
    }
    client->applyRoomId();
    co_return true;
}

} // namespace tv
