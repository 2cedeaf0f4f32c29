#pragma once
// Where the session token lives between runs. It is a secret: never in the preferences file and
// never in a log line. The App's secret store sits behind this; tests use the memory form.
#include <optional>

#include <QCoroTask>
#include <QString>

namespace tv {

class SessionSecrets {
public:
    virtual ~SessionSecrets() = default;

    // The stored token, or none.
    virtual QCoro::Task<std::optional<QString>> readToken() = 0;
    // Each may throw when the secret store refuses the change.
    virtual QCoro::Task<void> writeToken(QString token) = 0;
    virtual QCoro::Task<void> removeToken() = 0;
};

// Keeps the token in memory only (a fresh process starts signed out).
class MemorySessionSecrets : public SessionSecrets {
public:
    QCoro::Task<std::optional<QString>> readToken() override
    {
        // A copy: `co_return m_token;` would move the member out.
        std::optional<QString> token = m_token;
        co_return token;
    }
    QCoro::Task<void> writeToken(QString token) override
    {
        m_token = std::move(token);
        co_return;
    }
    QCoro::Task<void> removeToken() override
    {
        m_token.reset();
        co_return;
    }

    const std::optional<QString> &token() const { return m_token; }

private:
    std::optional<QString> m_token;
};

} // namespace tv
