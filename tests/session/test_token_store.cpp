// The session token outside the preferences: the private fall-back file, the once-only notice,
// the move out of an old preferences file, and no hang without a secret store.
#include <sys/stat.h>

#include <chrono>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/log.h"
#include "session/preference_keys.h"
#include "session/preferences_store.h"
#include "session/token_store.h"
#include "support/test_async.h"

namespace tv {
namespace {

using test::awaitTask;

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

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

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
    awaitTask(again.save(QString()));  // an empty token removes it
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_EQ(awaitTask(again.load()), std::nullopt);
    awaitTask(again.clear());  // nothing left to remove is fine

    int notices = 0;
    for (const LogRecord &r : log.records()) {
        EXPECT_FALSE(r.message.contains(QStringLiteral("tok-3f9a"))) << r.message.toStdString();
        notices += r.message.contains(QStringLiteral("No secret store reachable")) ? 1 : 0;
    }
    EXPECT_EQ(notices, 2) << "one notice per store, not per operation";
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
        {"stored one wins", QStringLiteral("new"), [](PreferencesStore &p) { p.setString(prefkeys::authToken, "old"); },
         "new"},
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
    struct Case {
        const char *name;
        const char *bus;
    } cases[] = {
        {"no D-Bus session", nullptr},
        {"a bus that is not there", "unix:path=/nonexistent/tarnvale-test-bus"},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", t.bus);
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

} // namespace
} // namespace tv
