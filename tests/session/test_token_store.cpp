// The session token outside the preferences: the private fall-back file, the once-only notice,
// the move out of an old preferences file, no hang without a secret store, and a real secret
// service (gnome-keyring on a private D-Bus session).
#include <sys/prctl.h>
#include <sys/stat.h>

#include <csignal>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "backend/network_manager.h"
#include "channels/messenger.h"
#include "connection/channel/qev_channel.h"
#include "core/log.h"
#include "root/app_entry.h"
#include "root/app_root.h"
#include "session/api_provider.h"
#include "session/api_service.h"
#include "storage/preference_keys.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences.h"
#include "session/token_store.h"
#include "testkit/discovery_sources.h"
#include "testkit/env_guard.h"
#include "testkit/fake_backend.h"
#include "testkit/no_free_descriptors.h"
#include "testkit/test_async.h"
#include "testkit/test_https_server.h"

namespace tv {
namespace {

using test::awaitTask;
using test::EnvGuard;

unsigned modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

bool isLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

void writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    file.setPermissions(permissions);
}

// Set once the private secret service's bus is in use: the process keeps its session bus
// connection from then on, whatever DBUS_SESSION_BUS_ADDRESS says later.
bool sessionBusConnected = false;

class TokenStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("data/tarnvale/session_token"); }
    TokenStore::Options fileOptions() const
    {
        TokenStore::Options o;
        o.forceFile = true;
        o.fallbackPath = path();
        return o;
    }
    std::shared_ptr<PreferencesStore> preferences()
    {
        return awaitTask(PreferencesStore::open(dir.filePath("config/preferences.ini")));
    }
};

TEST_F(TokenStoreTest, TokenRoundTripsThroughAPrivateFileAndIsNeverLogged)
{
    const QString token = QStringLiteral("tok-3f9a.secret");
    LogCapture log;
    {
        TokenStore store(fileOptions());
        awaitTask(store.save(token));
        EXPECT_EQ(store.token(), token);
        EXPECT_EQ(store.backend(), TokenStore::Backend::File);
        awaitTask(store.save(token + QStringLiteral("2")));
    }
    EXPECT_EQ(modeOf(path()), 0600u);
    TokenStore again(fileOptions());
    EXPECT_EQ(awaitTask(again.load()), token + QStringLiteral("2"));
    awaitTask(again.save(QString())); // an empty token removes it
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_EQ(awaitTask(again.load()), std::nullopt);
    awaitTask(again.clear()); // nothing left to remove is fine

    int notices = 0;
    for (const LogRecord &r : log.records()) {
        EXPECT_FALSE(r.message.contains(QStringLiteral("tok-3f9a"))) << r.message.toStdString();
        notices += r.message.contains(QStringLiteral("No secret store reachable")) ? 1 : 0;
    }
    EXPECT_EQ(notices, 2) << "one notice per store, not per operation";
}

// A token file that cannot be opened for a moment is no answer, never "signed out": the read
// fails, the file stays, and the next read has the token.
TEST_F(TokenStoreTest, ATokenFileThatCannotBeOpenedOnceIsAFailedReadNotNoToken)
{
    if (test::NoFreeDescriptors::kMisleadsSanitizers)
        GTEST_SKIP() << test::NoFreeDescriptors::kSkipped;
    awaitTask(TokenStore(fileOptions()).save(QStringLiteral("tok-kept")));
    TokenStore store(fileOptions());
    bool failed = false;
    {
        test::NoFreeDescriptors busy;
        try {
            awaitTask(store.load());
        } catch (const TokenStoreError &) {
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(QFile::exists(path()));
    EXPECT_EQ(awaitTask(store.load()), QStringLiteral("tok-kept"));
}

TEST_F(TokenStoreTest, FileIsReplacedNotWrittenThroughLinksAndLooseModesAreFixed)
{
    // A link planted at the token's place: the save replaces the link, the target stays untouched.
    const QString target = dir.filePath("elsewhere");
    QDir().mkpath(QFileInfo(path()).absolutePath());
    ASSERT_TRUE(QFile::link(target, path()));
    TokenStore store(fileOptions());
    EXPECT_EQ(awaitTask(store.load()), std::nullopt) << "a link is not read";
    awaitTask(store.save(QStringLiteral("abc")));
    EXPECT_FALSE(isLink(path()));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(QDir(QFileInfo(path()).absolutePath()).entryList({"session_token.*"}, QDir::Files | QDir::Hidden).isEmpty())
        << "no temporary file left behind";

    // A file someone made readable for others is read and made private again.
    writeFile(path(), "loose\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    EXPECT_EQ(awaitTask(TokenStore(fileOptions()).load()), QStringLiteral("loose"));
    EXPECT_EQ(modeOf(path()), 0600u);

    // A save that cannot write reports it and keeps the old token.
    TokenStore::Options blocked = fileOptions();
    writeFile(dir.filePath("plain-file"), "x", QFile::ReadOwner | QFile::WriteOwner);
    blocked.fallbackPath = dir.filePath("plain-file/session_token");
    EXPECT_THROW(awaitTask(TokenStore(blocked).save(QStringLiteral("t"))), TokenStoreError);
}

TEST_F(TokenStoreTest, TokenLeftInOldPreferencesMovesOutOfTheFile)
{
    struct Case {
        const char *name;
        std::optional<QString> alreadyStored;
        std::function<void(PreferencesStore &)> legacy;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {"moved", std::nullopt, [](PreferencesStore &p) { p.setString(prefkeys::authToken, "old"); }, "old"},
        {"stored one wins", QStringLiteral("new"), [](PreferencesStore &p) { p.setString(prefkeys::authToken, "old"); }, "new"},
        {"empty", std::nullopt, [](PreferencesStore &p) { p.setString(prefkeys::authToken, ""); }, std::nullopt},
        {"wrong kind", std::nullopt, [](PreferencesStore &p) { p.setInt(prefkeys::authToken, 7); }, std::nullopt},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        QFile::remove(path());
        if (t.alreadyStored)
            awaitTask(TokenStore(fileOptions()).save(*t.alreadyStored));
        auto prefs = preferences();
        t.legacy(*prefs);
        TokenStore store(fileOptions());
        EXPECT_EQ(awaitTask(store.load(prefs)), t.expected);
        EXPECT_FALSE(prefs->containsKey(prefkeys::authToken));
        EXPECT_EQ(awaitTask(TokenStore(fileOptions()).load()), t.expected) << "kept for the next run";
        QFile ini(prefs->path());
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        EXPECT_FALSE(ini.readAll().contains("auth_token"));
    }

    // When the token cannot be stored elsewhere it is used, and left where it was for next time.
    auto prefs = preferences();
    prefs->setString(prefkeys::authToken, QStringLiteral("stuck"));
    TokenStore::Options blocked = fileOptions();
    writeFile(dir.filePath("plain-file"), "x", QFile::ReadOwner | QFile::WriteOwner);
    blocked.fallbackPath = dir.filePath("plain-file/session_token");
    EXPECT_EQ(awaitTask(TokenStore(blocked).load(prefs)), QStringLiteral("stuck"));
    EXPECT_EQ(prefs->getString(prefkeys::authToken), QStringLiteral("stuck"));
}

TEST_F(TokenStoreTest, WithoutAReachableSecretStoreItFallsBackQuickly)
{
    if (sessionBusConnected)
        GTEST_SKIP() << "This process already reached a secret service: run this test on its own (ctest does)";
    struct Case {
        const char *name;
        const char *bus;
    } cases[] = {
        {"no D-Bus session", nullptr},
        {"the address of a run that has none", "disabled:"},
        {"a bus that is not there", "unix:path=/nonexistent/tarnvale-test-bus"},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", t.bus);
        TokenStore::Options options = fileOptions();
        options.forceFile = false;
        options.secretStoreTimeout = std::chrono::milliseconds(1500);
        TokenStore store(options);
        QElapsedTimer timer;
        timer.start();
        awaitTask(store.save(QStringLiteral("abc")), 8000);
        EXPECT_EQ(store.backend(), TokenStore::Backend::File);
        EXPECT_EQ(awaitTask(store.load()), QStringLiteral("abc"));
        EXPECT_LT(timer.elapsed(), 5000);
        awaitTask(store.clear());
    }
}

// A private D-Bus session bus with its own gnome-keyring-daemon serving the Secret Service, its
// keyrings in a temporary folder. The bus ends with the test process, and the keyring with the bus.
// The client library signals the process to end when its bus closes, so one bus serves one process
// until it exits.
class PrivateSecretService {
public:
    static constexpr const char *kPassword = "tarnvale-test-keyring";

    // Empty when the bus is up; otherwise why it cannot start.
    QString startBus()
    {
        for (const char *tool : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return QStringLiteral("%1 is not installed (scripts/install-deps installs it)").arg(tool);
        }
        if (!m_root.isValid())
            return QStringLiteral("no temporary folder");
        QDir().mkpath(m_root.filePath("run"));
        QFile::setPermissions(m_root.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // No service activation: only the daemons started here answer on this bus.
        const QString config = m_root.filePath("bus.conf");
        QFile conf(config);
        if (!conf.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(config);
        conf.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(m_root.filePath("run"))
                       .toUtf8());
        conf.close();
        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        m_bus.setArguments(
            {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_bus.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_bus.start();
        if (!m_bus.waitForStarted(10000))
            return QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
        while (!m_bus.canReadLine() && m_bus.state() == QProcess::Running)
            m_bus.waitForReadyRead(10000);
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        if (m_address.isEmpty())
            return QStringLiteral("dbus-daemon gave no address: ") + QString::fromUtf8(m_bus.readAllStandardError());
        return {};
    }

    // Starts the keyring with its login keyring unlocked by the test password (made on first use).
    // Empty when it serves the bus.
    QString startKeyring()
    {
        QProcess keyring;
        keyring.setProcessEnvironment(environment());
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--daemonize"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!keyring.waitForStarted(10000))
            return QStringLiteral("gnome-keyring-daemon did not start: ") + keyring.errorString();
        keyring.write(kPassword);
        keyring.closeWriteChannel();
        if (!keyring.waitForFinished(20000) || keyring.exitCode() != 0)
            return QStringLiteral("gnome-keyring-daemon failed: ") + QString::fromUtf8(keyring.readAllStandardError());
        // The daemon may still be claiming its name on the bus when the starter returns.
        QElapsedTimer waited;
        waited.start();
        while (!serving()) {
            if (waited.elapsed() > 20000)
                return QStringLiteral("gnome-keyring-daemon never served the bus");
            QThread::msleep(50);
        }
        return {};
    }

    bool serving() { return askBus(QStringLiteral("NameHasOwner")).contains(QStringLiteral("boolean true")); }

    // A call of the bus itself about the secret service's name; the reply as printed.
    QString askBus(const QString &method)
    {
        QProcess send;
        send.setProcessEnvironment(environment());
        send.start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
                    QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.") + method,
                    QStringLiteral("string:org.freedesktop.secrets")});
        send.waitForFinished(10000);
        return QString::fromUtf8(send.readAllStandardOutput());
    }

    // Locks the login keyring; with no one to type the password (no prompter on this bus) it
    // stays locked and refuses every write.
    QString lockKeyring()
    {
        QProcess send;
        send.setProcessEnvironment(environment());
        send.start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                    QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                    QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
        if (!send.waitForFinished(20000) || send.exitCode() != 0)
            return QStringLiteral("cannot lock the keyring: ") + QString::fromUtf8(send.readAllStandardError());
        return {};
    }

    // Stops (or resumes) the keyring daemon: the bus still carries calls to it, and none is answered.
    QString pauseKeyring(bool paused)
    {
        const QString reply = askBus(QStringLiteral("GetConnectionUnixProcessID"));
        const qint64 pid = reply.section(QStringLiteral("uint32"), 1).trimmed().toLongLong();
        if (pid <= 0)
            return QStringLiteral("no keyring daemon on the bus: ") + reply;
        if (::kill(static_cast<pid_t>(pid), paused ? SIGSTOP : SIGCONT) != 0)
            return QStringLiteral("cannot signal the keyring daemon");
        return {};
    }

    // What the keyring holds for the store's entry, read by another program; empty for nothing.
    QString lookup(const TokenStore::Options &o)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("server"), o.service, QStringLiteral("user"), o.account});
        tool.waitForFinished(20000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // Puts `token` into the keyring for the store's entry by another program.
    bool storeWithTool(const TokenStore::Options &o, const QString &token)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("store"), QStringLiteral("--label=token"), QStringLiteral("xdg:schema"),
                    QStringLiteral("org.qt.keychain"), QStringLiteral("type"), QStringLiteral("plaintext"),
                    QStringLiteral("server"), o.service, QStringLiteral("user"), o.account});
        tool.write(token.toUtf8());
        tool.closeWriteChannel();
        return tool.waitForFinished(20000) && tool.exitCode() == 0;
    }

    QString address() const { return m_address; }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath("run"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath("data"));
        env.insert(QStringLiteral("HOME"), m_root.path());
        return env;
    }

    QTemporaryDir m_root;
    QProcess m_bus;
    QString m_address;
};

PrivateSecretService &sharedSecretService()
{
    static PrivateSecretService one; // ends after main returns, when no event loop runs
    return one;
}

// A secret store that is not there (no daemon on the bus, or no bus at the address) is no failed
// read: a fresh start finds no session, keeps its token in the file and makes a guest.
TEST_F(TokenStoreTest, AStoreThatIsNotThereIsNoSessionAndAFreshStartMakesAGuest)
{
    if (sessionBusConnected)
        GTEST_SKIP() << "This process already reached a secret service: run this test on its own (ctest does)";
    // In this order: a bus that failed to connect is not kept, the private bus then is.
    struct Case {
        const char *name;
        std::function<QString()> bus; // the address, empty when it cannot be had
    };
    const std::vector<Case> cases = {
        {"a bus address that leads nowhere", [] { return QStringLiteral("unix:path=/nonexistent/tarnvale-test-bus"); }},
        {"a bus without a secret service",
         [] {
             sessionBusConnected = true;
             return sharedSecretService().startBus().isEmpty() ? sharedSecretService().address() : QString();
         }},
    };
    test::trustSharedTestCa();
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        const QString address = t.bus();
        if (address.isEmpty())
            GTEST_SKIP() << "no private bus";
        EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", address.toUtf8().constData());
        QFile::remove(path());
        QFile::remove(dir.filePath("config/preferences.ini"));
        TokenStore::Options options = fileOptions();
        options.forceFile = false;
        options.secretStoreTimeout = std::chrono::milliseconds(8000);
        auto store = std::make_shared<TokenStore>(options);
        EXPECT_EQ(awaitTask(store->load(), 15000), std::nullopt);
        EXPECT_EQ(store->backend(), TokenStore::Backend::File);

        ApiService::resetInstance();
        ApiClient::resetInstance();
        {
            test::FakeBackend backend;
            ApiService service(ApiClient::instance());
            service.setSecrets(store);
            awaitTask(service.initStorage(preferences()));
            ApiClient::instance().networkManager().setBaseUrlForTesting(backend.baseUrl());
            const Json guest = awaitTask(service.createGuestAccount(), 15000);
            EXPECT_EQ(guest.value("code", -1), 0) << guest.dump();
            EXPECT_TRUE(service.isGuest());
            ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(path()); }, 15000));
            EXPECT_EQ(modeOf(path()), 0600u);
            EXPECT_EQ(awaitTask(TokenStore(options).load(), 15000), service.token()) << "the next start's session";
        }
        ApiClient::resetInstance();
    }
}

class SecretServiceTest : public TokenStoreTest {
protected:
    void SetUp() override
    {
        if (sessionBusConnected)
            GTEST_SKIP() << "One private secret service per process: run this test on its own (ctest does)";
        sessionBusConnected = true;
        const QString why = service.startBus();
        if (!why.isEmpty())
            GTEST_SKIP() << "No private secret service: " << why.toStdString();
        bus.emplace("DBUS_SESSION_BUS_ADDRESS", service.address().toUtf8().constData());
    }

    static PrivateSecretService &shared() { return sharedSecretService(); }

    TokenStore::Options options() const
    {
        TokenStore::Options o;
        o.fallbackPath = path();
        o.service = QStringLiteral("com.brenmoor.tarnvale.test");
        return o;
    }

    bool preferencesFileHolds(const QString &text)
    {
        QFile ini(dir.filePath("config/preferences.ini"));
        return ini.open(QIODevice::ReadOnly) && ini.readAll().contains(text.toUtf8());
    }

    PrivateSecretService &service = shared();
    std::optional<EnvGuard> bus;
};

TEST_F(SecretServiceTest, TokenLivesInTheKeyringAcrossRestartsAndLeavesAtLogout)
{
    ASSERT_EQ(service.startKeyring(), QString());
    const QString token = QStringLiteral("tok-7c21.keyring");
    auto prefs = preferences();
    prefs->setString(prefkeys::authToken, token); // left by an older version
    {
        TokenStore store(options());
        EXPECT_EQ(awaitTask(store.load(prefs), 15000), token);
        EXPECT_EQ(store.backend(), TokenStore::Backend::SecretStore);
    }
    EXPECT_EQ(service.lookup(options()), token);
    EXPECT_FALSE(prefs->containsKey(prefkeys::authToken));
    EXPECT_FALSE(preferencesFileHolds(token));
    EXPECT_FALSE(QFile::exists(path()));

    // A new sign-in replaces it; the next run's store reads the new one from the keyring.
    {
        TokenStore store(options());
        awaitTask(store.save(token + QStringLiteral("-2")), 15000);
    }
    EXPECT_EQ(service.lookup(options()), token + QStringLiteral("-2"));
    TokenStore again(options());
    EXPECT_EQ(awaitTask(again.load(preferences()), 15000), token + QStringLiteral("-2"));
    EXPECT_EQ(again.backend(), TokenStore::Backend::SecretStore);
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_FALSE(preferencesFileHolds(token));

    // Logout: gone from the keyring, and the next run has nothing.
    awaitTask(again.clear(), 15000);
    EXPECT_EQ(service.lookup(options()), QString());
    EXPECT_EQ(awaitTask(TokenStore(options()).load(), 15000), std::nullopt);
}

// The secret store's client is loaded at the first job. A load that fails for want of a
// descriptor is a failed read, not "no keyring": nothing is decided for the run, and the next read
// loads it and finds the token. (Each test runs in a process of its own, so nothing loaded it yet.)
TEST_F(SecretServiceTest, AClientLoadThatFailedForAMomentIsAFailedReadNotNoKeyring)
{
    if (test::NoFreeDescriptors::kMisleadsSanitizers)
        GTEST_SKIP() << test::NoFreeDescriptors::kSkipped;
    ASSERT_EQ(service.startKeyring(), QString());
    const QString token = QStringLiteral("tok-9e14.member");
    ASSERT_TRUE(service.storeWithTool(options(), token));
    ASSERT_EQ(service.lookup(options()), token);

    TokenStore store(options());
    bool failed = false;
    {
        test::NoFreeDescriptors busy;
        try {
            awaitTask(store.load(), 15000);
        } catch (const TokenStoreError &) {
            failed = true;
        }
    }
    EXPECT_TRUE(failed) << "a client that could not be loaded this time is no answer";
    EXPECT_NE(store.backend(), TokenStore::Backend::File) << "nothing is decided for the run";
    EXPECT_FALSE(QFile::exists(path()));

    EXPECT_EQ(awaitTask(store.load(), 15000), token);
    EXPECT_EQ(store.backend(), TokenStore::Backend::SecretStore);
}

// A keyring that does not answer in time is a failed read, not "no keyring": no empty fall-back
// file stands in for the member's token, and the next read asks the keyring again.
TEST_F(SecretServiceTest, AKeyringThatDoesNotAnswerIsAFailedReadNotNoToken)
{
    ASSERT_EQ(service.startKeyring(), QString());
    const QString token = QStringLiteral("tok-5d02.member");
    TokenStore::Options o = options();
    o.secretStoreTimeout = std::chrono::milliseconds(1500);
    // What runs while the keyring answers gets time for a busy machine; only the waits on the
    // stopped keyring are short.
    TokenStore::Options patient = o;
    patient.secretStoreTimeout = std::chrono::milliseconds(10000);
    awaitTask(TokenStore(patient).save(token), 15000);
    ASSERT_EQ(service.lookup(o), token);

    TokenStore store(o);
    ASSERT_EQ(service.pauseKeyring(true), QString());
    bool failed = false;
    try {
        awaitTask(store.load(), 15000);
    } catch (const TokenStoreError &) {
        failed = true;
    }
    ASSERT_EQ(service.pauseKeyring(false), QString());
    EXPECT_TRUE(failed) << "a store that did not answer is no answer";
    EXPECT_NE(store.backend(), TokenStore::Backend::File) << "nothing is decided for the run";
    EXPECT_FALSE(QFile::exists(path()));

    EXPECT_EQ(awaitTask(store.load(), 15000), token);
    EXPECT_EQ(store.backend(), TokenStore::Backend::SecretStore);

    // A sign-in's token saved while the keyring does not answer goes to the file; the next run
    // reads that one, not the older token still in the keyring, and moves it over.
    ASSERT_EQ(service.pauseKeyring(true), QString());
    awaitTask(TokenStore(o).save(token + QStringLiteral("-next")), 15000);
    ASSERT_EQ(service.pauseKeyring(false), QString());
    TokenStore next(patient);
    EXPECT_EQ(awaitTask(next.load(), 15000), token + QStringLiteral("-next"));
    EXPECT_EQ(service.lookup(o), token + QStringLiteral("-next"));
    EXPECT_FALSE(QFile::exists(path()));
    awaitTask(next.clear(), 15000);
}

TEST_F(SecretServiceTest, RefusingServiceFallsBackToTheFile)
{
    // In this order: the first finds no service, then one starts and is locked for the second
    // (one bus and one keyring per process: the client library keeps its session with it).
    struct Case {
        const char *name;
        std::function<QString()> refuse;
        std::function<QString()> serveAgain; // none: it stays refusing
    };
    const std::vector<Case> cases = {
        {"no secret service on the bus", [] { return QString(); }, [this] { return service.startKeyring(); }},
        {"a locked keyring", [this] { return service.lockKeyring(); }, nullptr},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        ASSERT_EQ(t.refuse(), QString());
        LogCapture log;
        const QString token = QStringLiteral("tok-91ee.fallback");
        {
            TokenStore store(options());
            awaitTask(store.save(token), 15000);
            EXPECT_EQ(store.backend(), TokenStore::Backend::File);
        }
        EXPECT_EQ(modeOf(path()), 0600u);
        EXPECT_EQ(awaitTask(TokenStore(options()).load(), 15000), token) << "read back by the next run";
        EXPECT_TRUE(log.contains(QStringLiteral("No secret store reachable")));
        for (const LogRecord &r : log.records())
            EXPECT_FALSE(r.message.contains(QStringLiteral("tok-91ee"))) << r.message.toStdString();
        if (!t.serveAgain) {
            awaitTask(TokenStore(options()).clear(), 15000);
            EXPECT_FALSE(QFile::exists(path())) << "logout removes the file";
            continue;
        }
        // Once the keyring serves, the token moves into it and the file goes.
        ASSERT_EQ(t.serveAgain(), QString());
        TokenStore served(options());
        EXPECT_EQ(awaitTask(served.load(), 15000), token);
        EXPECT_EQ(served.backend(), TokenStore::Backend::SecretStore);
        EXPECT_EQ(service.lookup(options()), token);
        EXPECT_FALSE(QFile::exists(path()));
        awaitTask(served.clear(), 15000);
        EXPECT_EQ(service.lookup(options()), QString());
    }
}

// The first screen never waits on the keyring: with the keyring stopped (as while it asks to be
// unlocked) the start shows the root view with the read still open; its answer then brings the
// stored member to the screens, and the read that the start-up joined asks no second time.
TEST_F(SecretServiceTest, AStartShowsTheFirstScreenWhileTheKeyringHoldsTheTokenRead)
{
    ASSERT_EQ(service.startKeyring(), QString());
    const QString token = QStringLiteral("tok-3a17.member");
    TokenStore::Options o = options();
    // Far beyond the test's own waits: only the keyring's answer ends the read here.
    o.secretStoreTimeout = std::chrono::milliseconds(60000);
    awaitTask(TokenStore(o).save(token), 15000);
    ASSERT_EQ(service.lookup(o), token);

    test::trustSharedTestCa();
    Messenger::instance().reset();
    QevChannel::resetInstance();
    ApiService::resetInstance();
    ApiClient::resetInstance();
    test::DiscoverySources sources;
    ApiClient::instance().networkManager().setSettings(test::DiscoverySources::settings());
    std::shared_ptr<PreferencesStore> prefs = PreferencesStore::openInMemory();
    prefs->setString(prefkeys::currentUser, QStringLiteral(R"({"id":"u-100","email":"member@tarnvale.example"})"));
    setSharedPreferences(prefs);
    auto store = std::make_shared<TokenStore>(o);
    TokenStore::setInstance(store);

    {
        ASSERT_EQ(service.pauseKeyring(true), QString());
        QQmlEngine engine;
        QQuickWindow window;
        bool shown = false;
        try {
            awaitTask(appMain(AppHost{&engine, &window}), 20000);
            shown = true;
        } catch (const std::exception &) {
        }
        const bool rootView = window.contentItem()->childItems().size() == 1;
        const bool readOpen = !ApiService::instance().user().has_value() && !store->token().has_value();
        ASSERT_EQ(service.pauseKeyring(false), QString());
        EXPECT_TRUE(shown) << "the start waited for the keyring";
        EXPECT_TRUE(rootView);
        EXPECT_TRUE(readOpen) << "the keyring answered while it was stopped";

        // The answer takes over: the stored member is the session, and the screens hear of it.
        ASSERT_TRUE(test::waitUntil([] { return currentAppRoot() != nullptr; }, 20000));
        ASSERT_TRUE(test::waitUntil([] { return ApiService::instance().user().has_value(); }, 20000));
        EXPECT_EQ(ApiService::instance().token(), token);
        EXPECT_TRUE(ApiService::instance().restoredFromCache());
        EXPECT_TRUE(test::waitUntil(
            [] { return currentAppRoot()->apiProvider()->email() == QStringLiteral("member@tarnvale.example"); }, 5000));
        EXPECT_TRUE(test::waitUntil([] { return !ApiService::instance().isStartupRunning(); }, 20000));
        EXPECT_EQ(service.lookup(o), token) << "the member's token stays stored";

        delete window.contentItem()->childItems().value(0);
    }
    TokenStore::resetInstance();
    Messenger::instance().reset();
    QevChannel::resetInstance();
    ApiService::resetInstance();
    ApiClient::resetInstance();
    resetSharedPreferences();
}

// A sign-out whose keyring removal got no answer in time decides nothing for the run: the next
// sign-in's token goes to the keyring again, not to the file.
TEST_F(SecretServiceTest, ARemovalThatTimedOutLeavesTheNextWriteToTheKeyring)
{
    ASSERT_EQ(service.startKeyring(), QString());
    TokenStore::Options o = options();
    o.secretStoreTimeout = std::chrono::milliseconds(3000);
    TokenStore store(o);
    awaitTask(store.save(QStringLiteral("tok-a1.first")), 15000);
    ASSERT_EQ(store.backend(), TokenStore::Backend::SecretStore);
    ASSERT_EQ(service.lookup(o), QStringLiteral("tok-a1.first"));

    ASSERT_EQ(service.pauseKeyring(true), QString());
    EXPECT_NO_THROW(awaitTask(store.clear(), 15000));
    ASSERT_EQ(service.pauseKeyring(false), QString());
    EXPECT_NE(store.backend(), TokenStore::Backend::File) << "one call without an answer decided the run";
    // The removal the keyring got late still runs; the next sign-in comes after it.
    ASSERT_TRUE(test::waitUntil([&] { return service.lookup(o).isEmpty(); }, 15000));

    awaitTask(store.save(QStringLiteral("tok-b2.second")), 15000);
    EXPECT_EQ(store.backend(), TokenStore::Backend::SecretStore);
    EXPECT_EQ(service.lookup(o), QStringLiteral("tok-b2.second"));
    EXPECT_FALSE(QFile::exists(path())) << "the token went to the file";
    awaitTask(store.clear(), 15000);
}

} // namespace
} // namespace tv
