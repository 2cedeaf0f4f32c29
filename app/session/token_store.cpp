#include "session/token_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

// Only the error codes: the library itself is the module's (keychain_module.cpp).
#include <qt6keychain/keychain.h>

#include "core/async.h"
#include "core/log.h"
#include "session/keychain_job.h"
#include "foundation/fd_write.h"
#include "foundation/session_bus.h"
#include "foundation/xdg_dirs.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"

namespace tv {

namespace {

const QString kTokenStoreTag = QStringLiteral("[TokenStore] ");
constexpr qint64 kMaxTokenBytes = 64 * 1024;

std::string systemError(const char *what, const QString &path, int error)
{
    return std::string(what) + " " + QFile::encodeName(path).toStdString() + ": " + std::strerror(error);
}

// --- the fall-back file ---

std::optional<QString> readTokenFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        // A link (never followed) or a file this user may not read: nothing of ours is there.
        if (errno == ELOOP || errno == EACCES || errno == EPERM) {
            devLog(lcSession(), kTokenStoreTag + QString::fromStdString(systemError("Cannot read", path, errno)));
            return std::nullopt;
        }
        // No free descriptor, an I/O error: the token may well be there. A failed read is no
        // answer, never "signed out".
        throw TokenStoreError(systemError("Cannot read", path, errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size > kMaxTokenBytes) {
        ::close(fd);
        devLog(lcSession(), kTokenStoreTag + QStringLiteral("Ignoring %1: not a small regular file of this user").arg(path));
        return std::nullopt;
    }
    if ((st.st_mode & 0077) != 0)
        ::fchmod(fd, 0600); // someone loosened it: private again
    QByteArray bytes;
    bytes.resize(st.st_size);
    qint64 got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw TokenStoreError(systemError("Cannot read", path, error));
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    const QString token = QString::fromUtf8(bytes).trimmed();
    return token.isEmpty() ? std::nullopt : std::optional<QString>(token);
}

// A temporary file in the same folder, renamed over the old one: a reader sees the old token or
// the new one, never half of one, and the file is 0600 from its first byte.
void writeTokenFile(const QString &path, const QString &token)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw TokenStoreError(systemError("Cannot create the folder", folder, errno ? errno : EACCES));
    if (!replaceFileContents(QFile::encodeName(path).toStdString(), token.toUtf8().toStdString()))
        throw TokenStoreError(systemError("Cannot write", path, errno));
}

void removeTokenFile(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw TokenStoreError(systemError("Cannot remove", path, errno));
}

// --- the secret store ---

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
    bool timedOut = false;
};

using JobKind = KeychainRequest::Kind;

constexpr const char *kKeychainModule = "libtarnvale-keychain.so";

// The module sits beside this library, in the build as where it is installed.
QString keychainModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&keychainModulePath), &info) == 0 || !info.dli_fname)
        return QString::fromLatin1(kKeychainModule);
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath() + QLatin1Char('/') + QLatin1String(kKeychainModule);
}

// Loaded at the first secret-store job and kept. A module that is not there is no secret store;
// one that is there but could not be loaded this time (no free descriptor, no memory) is a
// failed job, and the next job tries again.
struct KeychainModule {
    StartKeychainJob start = nullptr;
    QString error;
    bool absent = false;
};

KeychainModule keychainModule()
{
    static StartKeychainJob loaded = nullptr;
    KeychainModule out{loaded};
    if (loaded)
        return out;
    const QString path = keychainModulePath();
    if (void *module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL))
        out.start = loaded = reinterpret_cast<StartKeychainJob>(dlsym(module, kStartKeychainJob));
    if (!out.start) {
        const char *why = dlerror();
        out.error = QStringLiteral("the secret store's module could not be loaded: ")
            + (why ? QString::fromLocal8Bit(why) : QString::fromLatin1(kKeychainModule));
        out.absent = !QFileInfo::exists(path);
    }
    return out;
}

QCoro::Task<JobOutcome> runJob(JobKind kind, QString service, QString account, QString text, Millis timeout)
{
    const KeychainModule module = keychainModule();
    if (!module.start)
        co_return JobOutcome{module.absent ? QKeychain::NoBackendAvailable : QKeychain::OtherError, module.error, {}};
    const KeychainRequest request{kind, std::move(service), std::move(account), std::move(text)};
    Completion<JobOutcome> done;
    const KeychainDone answer = [done](const KeychainAnswer &a) mutable {
        done.complete(JobOutcome{static_cast<QKeychain::Error>(a.error), a.errorString, a.text});
    };
    module.start(&request, &answer);
    QCoro::Task<JobOutcome> waiting = done.wait(timeout);
    try {
        co_return co_await waiting;
    } catch (const TimeoutException &) {
        co_return JobOutcome{QKeychain::OtherError, QStringLiteral("no answer in time"), {}, true};
    }
}

// Errors that say there is no secret store at all, as opposed to one that refused or did not
// answer this time: no backend, a session bus without a secret service (no desktop keyring), or
// a bus address that leads nowhere (a stale session address). The client library tells the last
// two only in its text.
bool meansAbsent(const JobOutcome &outcome)
{
    if (outcome.error == QKeychain::NoBackendAvailable || outcome.error == QKeychain::NotImplemented)
        return true;
    if (outcome.error != QKeychain::OtherError || outcome.timedOut)
        return false;
    const QString &text = outcome.errorString;
    return text.contains(QLatin1String("not provided by any .service files"))
        || text.contains(QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        || text.startsWith(QLatin1String("Could not connect:"));
}

// A time-out, a locked or refusing store: it may answer next time.
bool meansFailed(const JobOutcome &outcome)
{
    return !meansAbsent(outcome) && (outcome.error == QKeychain::OtherError || outcome.error == QKeychain::AccessDenied);
}

QString reasonOf(const JobOutcome &outcome)
{
    return outcome.errorString.isEmpty() ? QStringLiteral("secret store error") : outcome.errorString;
}

} // namespace

struct TokenStore::Impl {
    Options options;
    Backend backend = Backend::Undecided;
    bool saidFallback = false;
    std::optional<QString> token;
    // The read under way: a load that starts meanwhile joins it rather than asking the secret
    // store (and the user, to unlock it) again. A change of the token ends the sharing.
    std::optional<Completion<std::optional<QString>>> pendingLoad;
    unsigned changes = 0;

    void changing()
    {
        pendingLoad.reset();
        ++changes;
    }

    void useFile(const QString &reason)
    {
        backend = Backend::File;
        if (saidFallback)
            return;
        saidFallback = true;
        devLog(lcSession(),
               kTokenStoreTag
                   + QStringLiteral("No secret store reachable (%1); the session token is kept in %2, "
                                    "readable only by this user")
                         .arg(reason, options.fallbackPath));
    }

    void decideBeforeTrying()
    {
        if (backend != Backend::Undecided)
            return;
        if (options.forceFile)
            useFile(QStringLiteral("file storage chosen"));
        else if (!sessionBusNamed())
            useFile(QStringLiteral("no D-Bus session"));
    }

    bool trySecretStore() const { return backend == Backend::Undecided || backend == Backend::SecretStore; }

    // After a secret-store answer: true when the store worked (the answer counts), false when the
    // caller must fall back to the file. A store that is not there decides the run; one call
    // that got no answer in time decides nothing, and the next call asks the store again.
    bool accept(const JobOutcome &outcome)
    {
        if (outcome.timedOut)
            return false;
        if (meansAbsent(outcome) || meansFailed(outcome)) {
            useFile(reasonOf(outcome));
            return false;
        }
        backend = Backend::SecretStore;
        return true;
    }
};

namespace {

using ImplPtr = std::shared_ptr<TokenStore::Impl>;

QCoro::Task<std::optional<QString>> readStored(ImplPtr d)
{
    d->decideBeforeTrying();
    if (d->trySecretStore()) {
        const JobOutcome read =
            co_await runJob(JobKind::Read, d->options.service, d->options.account, {}, d->options.secretStoreTimeout);
        if (meansFailed(read)) {
            // A store that did not answer says nothing about the token: only one that a refused
            // write left in the file counts. Nothing is decided for the run; the next read asks again.
            std::optional<QString> spilled = readTokenFile(d->options.fallbackPath);
            if (spilled)
                co_return spilled;
            throw TokenStoreError(QStringLiteral("The secret store did not answer (%1): the session token could not be read")
                                      .arg(reasonOf(read))
                                      .toStdString());
        }
        if (d->accept(read)) {
            // A token in the file is newer than the keyring's (every keyring write removes the
            // file): one written by a run without a secret store, or while it did not answer. It
            // moves over.
            const std::optional<QString> left = readTokenFile(d->options.fallbackPath);
            if (!left) {
                if (read.error == QKeychain::NoError && !read.text.isEmpty())
                    co_return read.text;
                co_return std::nullopt;
            }
            const JobOutcome moved =
                co_await runJob(JobKind::Write, d->options.service, d->options.account, *left, d->options.secretStoreTimeout);
            if (moved.error == QKeychain::NoError) {
                try {
                    removeTokenFile(d->options.fallbackPath);
                } catch (const std::exception &e) {
                    devLog(lcSession(), kTokenStoreTag + QString::fromStdString(e.what()));
                }
            }
            co_return left;
        }
    }
    co_return readTokenFile(d->options.fallbackPath);
}

QCoro::Task<void> writeStored(ImplPtr d, QString token)
{
    d->decideBeforeTrying();
    if (d->trySecretStore()) {
        const JobOutcome write =
            co_await runJob(JobKind::Write, d->options.service, d->options.account, token, d->options.secretStoreTimeout);
        if (d->accept(write)) {
            if (write.error != QKeychain::NoError)
                throw TokenStoreError(QStringLiteral("Cannot store the session token: ") + write.errorString);
            // An older token in the file would shadow this one at the next read.
            try {
                removeTokenFile(d->options.fallbackPath);
            } catch (const std::exception &e) {
                devLog(lcSession(), kTokenStoreTag + QString::fromStdString(e.what()));
            }
            co_return;
        }
    }
    writeTokenFile(d->options.fallbackPath, token);
}

QCoro::Task<void> removeStored(ImplPtr d)
{
    d->decideBeforeTrying();
    if (d->trySecretStore()) {
        const JobOutcome removed =
            co_await runJob(JobKind::Delete, d->options.service, d->options.account, {}, d->options.secretStoreTimeout);
        if (d->accept(removed)) {
            if (removed.error != QKeychain::NoError && removed.error != QKeychain::EntryNotFound)
                throw TokenStoreError(QStringLiteral("Cannot remove the session token: ") + removed.errorString);
        }
    }
    // Also with a secret store: no copy may stay behind in an old fall-back file.
    removeTokenFile(d->options.fallbackPath);
}

QCoro::Task<std::optional<QString>> loadToken(ImplPtr d, std::shared_ptr<PreferencesStore> legacy)
{
    const unsigned changes = d->changes;
    std::optional<QString> token = co_await readStored(d);
    if (legacy && legacy->containsKey(prefkeys::authToken)) {
        const std::optional<QString> old = legacy->getString(prefkeys::authToken);
        bool removeOld = true;
        if (!token && old && !old->isEmpty()) {
            // The task is made outside the try: temporaries of a throwing co_await expression
            // are not safe with this compiler.
            QCoro::Task<void> moving = writeStored(d, *old);
            try {
                co_await moving;
            } catch (const std::exception &e) {
                // Kept in the file for another try next time, rather than signing the user out.
                removeOld = false;
                devLog(lcSession(),
                       kTokenStoreTag + QStringLiteral("Cannot move the session token out of the preferences: ")
                           + QString::fromStdString(e.what()));
            }
            token = old;
        }
        if (removeOld) {
            try {
                legacy->remove(prefkeys::authToken);
            } catch (const std::exception &e) {
                devLog(lcSession(),
                       kTokenStoreTag + QStringLiteral("Cannot remove the old session token from the preferences: ")
                           + QString::fromStdString(e.what()));
            }
        }
    }
    if (d->changes == changes)
        d->token = token; // else a newer token was saved or removed meanwhile
    co_return token;
}

QCoro::Task<void> shareLoad(ImplPtr d, std::shared_ptr<PreferencesStore> legacy, Completion<std::optional<QString>> done)
{
    std::optional<QString> token;
    std::exception_ptr failure;
    try {
        auto load = loadToken(d, std::move(legacy));
        token = co_await load;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the waiters run, so one that loads again asks afresh.
    if (d->pendingLoad && d->pendingLoad->isSameAs(done))
        d->pendingLoad.reset();
    if (failure)
        done.fail(failure);
    else
        done.complete(token);
}

QCoro::Task<void> saveToken(ImplPtr d, QString token)
{
    d->changing();
    if (token.isEmpty()) {
        co_await removeStored(d);
        d->token.reset();
        co_return;
    }
    co_await writeStored(d, token);
    d->token = token;
}

QCoro::Task<void> clearToken(ImplPtr d)
{
    d->changing();
    co_await removeStored(d);
    d->token.reset();
}

std::shared_ptr<TokenStore> &instanceSlot()
{
    static std::shared_ptr<TokenStore> slot;
    return slot;
}

} // namespace

TokenStore::TokenStore() : TokenStore(Options{}) {}

TokenStore::TokenStore(Options options) : d(std::make_shared<Impl>())
{
    if (options.fallbackPath.isEmpty())
        options.fallbackPath = defaultFallbackPath();
    d->options = std::move(options);
}

TokenStore::~TokenStore() = default;

std::shared_ptr<TokenStore> TokenStore::instance()
{
    auto &slot = instanceSlot();
    if (!slot)
        slot = std::make_shared<TokenStore>();
    return slot;
}

void TokenStore::resetInstance() { instanceSlot().reset(); }

void TokenStore::setInstance(std::shared_ptr<TokenStore> store) { instanceSlot() = std::move(store); }

QString TokenStore::defaultFallbackPath() { return xdgDataHome() + QStringLiteral("/tarnvale/session_token"); }

QCoro::Task<std::optional<QString>> TokenStore::load(std::shared_ptr<PreferencesStore> legacy)
{
    if (d->pendingLoad)
        return d->pendingLoad->wait();
    Completion<std::optional<QString>> done;
    d->pendingLoad = done;
    fireAndForget(shareLoad(d, std::move(legacy), done), kTokenStoreTag);
    return done.wait();
}

QCoro::Task<void> TokenStore::save(QString token) { return saveToken(d, std::move(token)); }

QCoro::Task<void> TokenStore::clear() { return clearToken(d); }

void TokenStore::setLegacyPreferences(std::shared_ptr<PreferencesStore> legacy) { m_legacy = std::move(legacy); }

QCoro::Task<std::optional<QString>> TokenStore::readToken() { return load(m_legacy); }

QCoro::Task<void> TokenStore::writeToken(QString token) { return save(std::move(token)); }

QCoro::Task<void> TokenStore::removeToken() { return clear(); }

const std::optional<QString> &TokenStore::token() const { return d->token; }

TokenStore::Backend TokenStore::backend() const { return d->backend; }

const QString &TokenStore::fallbackPath() const { return d->options.fallbackPath; }

} // namespace tv
