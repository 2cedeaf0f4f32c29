#pragma once
// Where the session token lives between runs: the user's secret store (through QtKeychain), or,
// where none is reachable (a headless machine without a D-Bus session or Secret Service), a
// separate file that only the user can read. Never the preferences file, never a log line.
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QString>

#include "core/clock.h"
#include "core/errors.h"
#include "session/session_secrets.h"

namespace tv {

class PreferencesStore;

// The token could not be written to or removed from either place.
class TokenStoreError : public Exception {
public:
    using Exception::Exception;
};

class TokenStore : public SessionSecrets {
public:
    enum class Backend { Undecided, SecretStore, File };

    struct Options {
        QString service = QStringLiteral("com.brenmoor.tarnvale");
        QString account = QStringLiteral("session_token");
        // The fall-back file; empty: defaultFallbackPath().
        QString fallbackPath;
        // Skip the secret store (tests, or a user's choice).
        bool forceFile = false;
        // A secret-store job that takes longer failed this time (a read throws TokenStoreError).
        Millis secretStoreTimeout{5000};
    };

    TokenStore();
    explicit TokenStore(Options options);
    ~TokenStore() override;
    TokenStore(const TokenStore &) = delete;
    TokenStore &operator=(const TokenStore &) = delete;

    // The process-wide store, made on first use; resetInstance (tests) drops it, setInstance
    // (tests) puts another in its place.
    static std::shared_ptr<TokenStore> instance();
    static void resetInstance();
    static void setInstance(std::shared_ptr<TokenStore> store);

    // <user data folder>/tarnvale/session_token
    static QString defaultFallbackPath();

    // Reads the stored token (none when there is none). Throws TokenStoreError when it cannot
    // be read, also when the secret store does not answer: that is no "signed out". With `legacy`, a
    // token that an older version left in the preferences file is moved here and removed there.
    // A load while another is under way (and no save or clear came since) shares its answer.
    QCoro::Task<std::optional<QString>> load(std::shared_ptr<PreferencesStore> legacy = {});
    // Stores the token; an empty token removes it. Throws TokenStoreError.
    QCoro::Task<void> save(QString token);
    // Removes the stored token. Throws TokenStoreError.
    QCoro::Task<void> clear();

    // The session service's view: load (with the legacy preferences given here), save, clear.
    void setLegacyPreferences(std::shared_ptr<PreferencesStore> legacy);
    QCoro::Task<std::optional<QString>> readToken() override;
    QCoro::Task<void> writeToken(QString token) override;
    QCoro::Task<void> removeToken() override;

    // The token as last loaded or saved in this run.
    const std::optional<QString> &token() const;
    // Where the token goes; Undecided until the first operation has chosen.
    Backend backend() const;
    const QString &fallbackPath() const;

    struct Impl; // shared with running operations, so they outlive the store safely

private:
    std::shared_ptr<Impl> d;
    std::shared_ptr<PreferencesStore> m_legacy;
};

} // namespace tv
