// Bundle, app-group containers, user-defaults suites and the system log.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "foundation/app_group_container.h"
#include "foundation/bundle.h"
#include "foundation/system_log.h"
#include "foundation/user_defaults.h"
#include "foundation/xdg_dirs.h"
#include "testkit/env_guard.h"
#include "testkit/file_bytes.h"
#include "testkit/stderr_to_file.h"

namespace tv {
namespace {

using test::EnvGuard;
using test::readFile;
using test::StderrToFile;
using test::writeFile;

// The permission bits of a path, or 0xFFFF if it cannot be examined. The mask keeps real results
// at or below 07777, so a failed call can never equal an expected mode such as 0700.
unsigned modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

// The file's inode number, or 0 if it cannot be examined. Two different numbers for one path show
// that the file was replaced.
ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// ---- Bundle -----------------------------------------------------------------------------------

TEST(Bundle, ReadsInfoMembersAndIgnoresWrongKinds)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("Info.json"), R"({
        "identifier": "com.brenmoor.tarnvale.direct",
        "display_name": "Tarnvale",
        "short_version": "1.2.3",
        "build": 42,
        "team_identifier": "TEAM01",
        "app_groups": ["TEAM01.group.com.brenmoor.tarnvale", 7, "group.com.brenmoor.tarnvale"],
        "build_settings": {"api_endpoint": "", "website": "https://tarnvale.example", "flag": true}
    })");
    // The file mixes good members with ones of the wrong kind: a number as build, a number among
    // the groups and a boolean setting. None of them may spoil the rest.
    const Bundle bundle(dir.path());
    EXPECT_TRUE(bundle.isLoaded());
    EXPECT_EQ(bundle.identifier(), QStringLiteral("com.brenmoor.tarnvale.direct"));
    EXPECT_EQ(bundle.displayName(), QStringLiteral("Tarnvale"));
    EXPECT_EQ(bundle.shortVersion(), QStringLiteral("1.2.3"));
    EXPECT_EQ(bundle.build(), QString()) << "a number is not a build text";
    EXPECT_EQ(bundle.teamIdentifier(), QStringLiteral("TEAM01"));
    // The 7 is skipped, and the two texts around it keep their order.
    EXPECT_EQ(bundle.appGroups(),
              (QStringList{QStringLiteral("TEAM01.group.com.brenmoor.tarnvale"), QStringLiteral("group.com.brenmoor.tarnvale")}));
    EXPECT_EQ(bundle.buildSetting(QStringLiteral("website")), QStringLiteral("https://tarnvale.example"));
    // The text getter gives an empty string for a setting that is not text, while buildSettings()
    // still holds the raw boolean.
    EXPECT_EQ(bundle.buildSetting(QStringLiteral("flag")), QString());
    EXPECT_EQ(bundle.buildSettings()["flag"], Json(true));
    // The path is only put together; no such file exists in this folder.
    EXPECT_EQ(bundle.filePath(QStringLiteral("bin/kelvarn")), dir.path() + QStringLiteral("/bin/kelvarn"));
}

TEST(Bundle, MissingOrBrokenInfoKnowsNothing)
{
    // A null QByteArray stands for writing no file at all, which is different from writing an
    // empty one; the loop tests isNull() for that reason.
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"no file", QByteArray()},
        {"not JSON", "{\"identifier\": "},
        {"not an object", "[\"identifier\"]"},
        {"invalid UTF-8", "{\"identifier\": \"\xff\xfe\"}"},
        {"nested too deeply", QByteArray(100, '[') + QByteArray(100, ']')},
    };
    for (const auto &[name, content] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        if (!content.isNull())
            writeFile(dir.filePath("Info.json"), content);
        const Bundle bundle(dir.path());
        EXPECT_FALSE(bundle.isLoaded());
        EXPECT_EQ(bundle.identifier(), QString());
        EXPECT_TRUE(bundle.appGroups().isEmpty());
        EXPECT_TRUE(bundle.buildSettings().empty());
    }
}

TEST(Bundle, TheBuiltBundleCarriesItsBuildSettings)
{
    const Bundle built(QStringLiteral(TARNVALE_BUILT_BUNDLE));
    ASSERT_TRUE(built.isLoaded()) << built.path().toStdString();
    EXPECT_FALSE(built.identifier().isEmpty());
    EXPECT_FALSE(built.shortVersion().isEmpty());
    EXPECT_FALSE(built.teamIdentifier().isEmpty());
    // Exactly one group is expected, unlike the file in the first test, which lists two.
    ASSERT_EQ(built.appGroups().size(), 1);
    EXPECT_FALSE(built.appGroups()[0].isEmpty());
    // Only the kind is checked, so a setting may be an empty text but must be present.
    for (const char *key : {"api_endpoint", "website", "support_email", "room_id"})
        EXPECT_TRUE(built.buildSettings()[key].is_string()) << key;
}

TEST(Bundle, MainComesFromTheEnvironmentElseBesideTheProgram)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("Info.json"), R"({"identifier": "com.example.first"})");
    {
        EnvGuard env("TARNVALE_BUNDLE", QFile::encodeName(dir.path()));
        // main() keeps the bundle it has read, so a change of the variable or of the file shows
        // only after a reset.
        Bundle::resetMain();
        EXPECT_EQ(Bundle::main().identifier(), QStringLiteral("com.example.first"));
        writeFile(dir.filePath("Info.json"), R"({"identifier": "com.example.second"})");
        EXPECT_EQ(Bundle::main().identifier(), QStringLiteral("com.example.first")) << "read once until reset";
        Bundle::resetMain();
        EXPECT_EQ(Bundle::main().identifier(), QStringLiteral("com.example.second"));
    }
    {
        // <bundle>/bin/<program>: without the variable the bundle is the program folder's parent.
        EnvGuard env("TARNVALE_BUNDLE", QByteArray());
        // The guard has set the variable to an empty value; removing it here tests the case where
        // it does not exist at all.
        qunsetenv("TARNVALE_BUNDLE");
        // The link leads to the real program file, and cutting the last part leaves its folder.
        // For /b/bin/prog this gives /b/bin, and absolutePath() below then gives /b.
        const QString programFolder =
            QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
        EXPECT_EQ(Bundle::mainBundlePath(), QFileInfo(programFolder).absolutePath());
    }
    // The bundle read above lies in a temporary folder that is about to go, so later tests must
    // not find it cached.
    Bundle::resetMain();
}

// ---- app-group containers ---------------------------------------------------------------------

TEST(AppGroupContainer, CreatesPrivateFoldersPerDomain)
{
    QTemporaryDir dir;
    EnvGuard data("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    EnvGuard system("TARNVALE_SYSTEM_CONTAINERS", QFile::encodeName(dir.filePath("system")));

    // Without a domain the container belongs to the user and lies below XDG_DATA_HOME.
    const auto user = containerForAppGroup(QStringLiteral("TEAM01.group.com.brenmoor.tarnvale"));
    ASSERT_TRUE(user);
    EXPECT_EQ(*user, dir.filePath("data/tarnvale/app-groups/TEAM01.group.com.brenmoor.tarnvale"));
    EXPECT_TRUE(QFileInfo(*user).isDir());
    EXPECT_EQ(modeOf(*user), 0700u);
    // The folders made on the way to the container must be private as well, not just the last one.
    EXPECT_EQ(modeOf(dir.filePath("data/tarnvale")), 0700u);

    // The system domain has a root of its own, and the group folder lies directly in it, without
    // the tarnvale/app-groups part.
    const auto root = containerForAppGroup(QStringLiteral("group.com.brenmoor.tarnvale"), ContainerDomain::System);
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, dir.filePath("system/group.com.brenmoor.tarnvale"));
    EXPECT_EQ(modeOf(*root), 0700u);

    // Asking again finds the same folder; a loosened folder of ours is made private again.
    ::chmod(QFile::encodeName(*user).constData(), 0755);
    // The folder was opened to 0755 just before, so this call has to find it, return the same path
    // and set it back to 0700.
    EXPECT_EQ(containerForAppGroup(QStringLiteral("TEAM01.group.com.brenmoor.tarnvale")), user);
    EXPECT_EQ(modeOf(*user), 0700u);
}

TEST(AppGroupContainer, RefusesNamesThatAreNotOneFolder)
{
    QTemporaryDir dir;
    EnvGuard data("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    // An empty name and the dot names would mean an existing folder, a slash would lead into
    // another one, and 300 characters exceed the 255 bytes that common Linux file systems allow
    // for one name.
    for (const QString &name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../escape"),
                                QStringLiteral("a/b"), QString(300, QLatin1Char('g'))}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(containerForAppGroup(name));
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("escape")));

    // A file where the container should be is no container.
    writeFile(dir.filePath("tarnvale/app-groups/taken"), "x");
    EXPECT_FALSE(containerForAppGroup(QStringLiteral("taken")));
}

// ---- base folders -----------------------------------------------------------------------------

TEST(BaseFolders, OnlyAbsoluteXdgFoldersCountEverywhere)
{
    QTemporaryDir dir;
    EnvGuard home("HOME", QFile::encodeName(dir.filePath("home")));
    writeFile(dir.filePath("bundle/Info.json"), R"({"identifier": "com.brenmoor.tarnvale"})");
    EnvGuard bundle("TARNVALE_BUNDLE", QFile::encodeName(dir.filePath("bundle")));
    Bundle::resetMain();
    const QString work = QDir::currentPath();
    // Works from inside the temporary folder, so that a relative value used by mistake would
    // create its folder here, where the check after the loop can see it.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // The counts member says whether the value must be used; if not, the defaults below HOME
    // apply, .config and .local/share.
    struct Case {
        const char *name;
        QByteArray value;
        bool counts;
    } cases[] = {
        {"absolute", QFile::encodeName(dir.filePath("xdg")), true},
        {"relative", "relative/xdg", false},
        {"dot", ".", false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard config("XDG_CONFIG_HOME", c.value);
        EnvGuard data("XDG_DATA_HOME", c.value);
        const QString configRoot = c.counts ? dir.filePath("xdg") : dir.filePath("home/.config");
        const QString dataRoot = c.counts ? dir.filePath("xdg") : dir.filePath("home/.local/share");
        EXPECT_EQ(xdgConfigHome(), configRoot);
        EXPECT_EQ(xdgDataHome(), dataRoot);
        // Config and data roots are checked through their users too: the standard suite follows
        // the first, containers and named suites the second.
        EXPECT_EQ(UserDefaults::standard().filePath(),
                  configRoot + QStringLiteral("/tarnvale/defaults/com.brenmoor.tarnvale.json"));
        const auto container = containerForAppGroup(QStringLiteral("group.com.brenmoor.tarnvale"));
        ASSERT_TRUE(container);
        EXPECT_EQ(*container, dataRoot + QStringLiteral("/tarnvale/app-groups/group.com.brenmoor.tarnvale"));
        const auto suite = UserDefaults::suite(QStringLiteral("group.com.brenmoor.tarnvale"));
        ASSERT_TRUE(suite);
        EXPECT_TRUE(suite->filePath().startsWith(*container + QLatin1Char('/')));
    }
    // Both variables were set to relative/xdg in one round, and containers were created in it, so
    // a trace would be left if the value had been used.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("relative"))) << "nothing is made below the current folder";
    // The old working folder is restored before the temporary one is removed, and the cached
    // bundle is dropped because its file goes too.
    QDir::setCurrent(work);
    Bundle::resetMain();
}

// ---- user defaults ----------------------------------------------------------------------------

class UserDefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The suite folder does not exist yet, so the first write through UserDefaults has to create
    // it.
    QString path() const { return dir.filePath("suite/defaults.json"); }
};

TEST_F(UserDefaultsTest, TwoObjectsOnOneFileSeeEachOthersWrites)
{
    // Two objects on one path stand in for two processes that share a suite.
    UserDefaults host(path());
    UserDefaults provider(path());
    EXPECT_FALSE(provider.stringForKey(QStringLiteral("com.brenmoor.tarnvale.status")));

    ASSERT_TRUE(host.setString(QStringLiteral("com.brenmoor.tarnvale.config"), QStringLiteral("{\"a\":1}")));
    // This object last read the file before the config entry was written. Its write must start
    // from the current content, or it would wipe out that entry.
    ASSERT_TRUE(provider.setString(QStringLiteral("com.brenmoor.tarnvale.status"), QStringLiteral("STARTED")));
    // Neither write lost the other's entry.
    EXPECT_EQ(host.stringForKey(QStringLiteral("com.brenmoor.tarnvale.status")), QStringLiteral("STARTED"));
    EXPECT_EQ(provider.stringForKey(QStringLiteral("com.brenmoor.tarnvale.config")), QStringLiteral("{\"a\":1}"));

    ASSERT_TRUE(provider.remove(QStringLiteral("com.brenmoor.tarnvale.status")));
    EXPECT_FALSE(host.contains(QStringLiteral("com.brenmoor.tarnvale.status")));
    EXPECT_EQ(host.keys(), QStringList{QStringLiteral("com.brenmoor.tarnvale.config")});
}

TEST_F(UserDefaultsTest, EveryWriteReplacesTheFileAtomically)
{
    UserDefaults suite(path());
    ASSERT_TRUE(suite.setBool(QStringLiteral("first"), true));
    // Taken after the first write, so that the second one can be compared with it. Replacing the
    // file gives the path a new inode, and a reader sees either the old content or the new, never
    // half of one.
    const ino_t before = inodeOf(path());
    ASSERT_TRUE(suite.setInteger(QStringLiteral("second"), 2));
    EXPECT_NE(inodeOf(path()), before) << "the file must be replaced, not rewritten in place";
    EXPECT_EQ(modeOf(path()), 0600u);

    // Only the suite and its lock file remain: no temporary files left behind.
    QStringList names = QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files);
    names.sort();
    // The lock file stays on purpose of the design checked here: it is separate from the suite,
    // whose own file is replaced on each write.
    EXPECT_EQ(names, (QStringList{QStringLiteral("defaults.json"), QStringLiteral("defaults.json.lock")}));
    EXPECT_EQ(Json::parse(readFile(path()).toStdString()), (Json{{"first", true}, {"second", 2}}));
}

TEST_F(UserDefaultsTest, ReadsOfAnotherKindAnswerNone)
{
    UserDefaults suite(path());
    ASSERT_TRUE(suite.setString(QStringLiteral("text"), QStringLiteral("42")));
    ASSERT_TRUE(suite.setInteger(QStringLiteral("int"), -7));
    ASSERT_TRUE(suite.setBool(QStringLiteral("bool"), false));
    ASSERT_TRUE(suite.setValue(QStringLiteral("real"), Json(1.5)));
    ASSERT_TRUE(suite.setValue(QStringLiteral("map"), Json{{"k", {1, 2}}}));

    EXPECT_EQ(suite.stringForKey(QStringLiteral("text")), QStringLiteral("42"));
    // The text 42 is not converted to a number.
    EXPECT_FALSE(suite.integerForKey(QStringLiteral("text")));
    EXPECT_EQ(suite.integerForKey(QStringLiteral("int")), -7);
    EXPECT_FALSE(suite.boolForKey(QStringLiteral("int")));
    EXPECT_FALSE(suite.stringForKey(QStringLiteral("int")));
    // A stored false must come back as false and not as none, which callers could otherwise
    // mistake for a missing key.
    EXPECT_EQ(suite.boolForKey(QStringLiteral("bool")), false);
    EXPECT_FALSE(suite.integerForKey(QStringLiteral("bool")));
    EXPECT_FALSE(suite.integerForKey(QStringLiteral("real"))) << "a real is not an integer";
    EXPECT_EQ(suite.valueForKey(QStringLiteral("map")), (Json{{"k", {1, 2}}}));
    EXPECT_FALSE(suite.stringForKey(QStringLiteral("missing")));

    // Integers beyond 64-bit signed range are not integers of this suite.
    writeFile(path(), R"({"huge": 18446744073709551615, "max": 9223372036854775807})");
    // The first number is 2^64 - 1 and does not fit; the second is 2^63 - 1, the largest that
    // does. The file was rewritten behind the suite's back, so this also shows that reads see the
    // current content.
    EXPECT_FALSE(suite.integerForKey(QStringLiteral("huge")));
    EXPECT_EQ(suite.integerForKey(QStringLiteral("max")), std::numeric_limits<qint64>::max());
}

TEST_F(UserDefaultsTest, DamagedFileReadsEmptyAndTheNextWriteRecovers)
{
    writeFile(path(), "{ not json");
    UserDefaults suite(path());
    EXPECT_TRUE(suite.keys().isEmpty());
    // The write cannot keep anything from the damaged content, so the suite starts again with this
    // one entry.
    ASSERT_TRUE(suite.setString(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(suite.stringForKey(QStringLiteral("k")), QStringLiteral("v"));

    // A value that cannot be encoded is refused and leaves the suite as it was.
    EXPECT_FALSE(suite.setValue(QStringLiteral("bad"), Json(std::string("\xff"))));
    // The refused value was a lone 0xff byte, which is not valid UTF-8 and so has no JSON form.
    EXPECT_EQ(suite.keys(), QStringList{QStringLiteral("k")});
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing)
{
    // Each writer has its own descriptor, so the flock serialises them as it does processes.
    constexpr int writers = 4;
    // Four writers with twelve keys each make 48 different names, from w0.k0 to w3.k11.
    constexpr int keysEach = 12;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([this, w] {
            // The object is made inside the thread; sharing one between threads would not test the
            // lock between separate owners.
            UserDefaults suite(path());
            for (int k = 0; k < keysEach; ++k)
                suite.setInteger(QStringLiteral("w%1.k%2").arg(w).arg(k), k);
        });
    for (auto &t : threads)
        t.join();
    // A write based on stale content would drop another writer's key and leave fewer than 48.
    EXPECT_EQ(UserDefaults(path()).keys().size(), writers * keysEach);
}

TEST_F(UserDefaultsTest, NamedSuitesLiveInTheGroupContainer)
{
    EnvGuard data("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    EnvGuard config("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    const auto shared = UserDefaults::suite(QStringLiteral("group.com.brenmoor.tarnvale"));
    ASSERT_TRUE(shared);
    // The group name appears twice, as the container folder and as the file name in its
    // Preferences folder.
    EXPECT_EQ(shared->filePath(),
              dir.filePath("data/tarnvale/app-groups/group.com.brenmoor.tarnvale/Preferences/group.com.brenmoor.tarnvale.json"));
    // The suite name is also a container name, so a name that leads out of the folder is refused.
    EXPECT_FALSE(UserDefaults::suite(QStringLiteral("../x")));

    // The standard suite is the main bundle's, by its identifier.
    writeFile(dir.filePath("bundle/Info.json"), R"({"identifier": "com.brenmoor.tarnvale.direct"})");
    EnvGuard bundle("TARNVALE_BUNDLE", QFile::encodeName(dir.filePath("bundle")));
    // The reset is needed for standard() to pick up the identifier from the bundle written just
    // above.
    Bundle::resetMain();
    EXPECT_EQ(UserDefaults::standard().filePath(), dir.filePath("config/tarnvale/defaults/com.brenmoor.tarnvale.direct.json"));
    Bundle::resetMain();
}

// ---- system log -------------------------------------------------------------------------------

TEST(SystemLog, FileSinkGetsOneLinePerRecordWithLevelWords)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("syslog.txt");
    EnvGuard env("TARNVALE_SYSLOG_FILE", QFile::encodeName(file));
    const std::vector<std::pair<LogLevel, const char *>> levels = {{LogLevel::Debug, "debug"},
                                                                   {LogLevel::Info, "info"},
                                                                   {LogLevel::Default, "default"},
                                                                   {LogLevel::Error, "error"},
                                                                   {LogLevel::Fault, "fault"}};
    for (const auto &[level, word] : levels)
        SystemLog::write(QStringLiteral("com.brenmoor.tarnvale"), level, QStringLiteral("[ChannelBridge] ünï %1").arg(word));

    const QList<QByteArray> lines = readFile(file).split('\n');
    // Splitting five lines that each end with a line feed gives six parts, the last one empty.
    ASSERT_EQ(lines.size(), qsizetype(levels.size() + 1)); // the last line ends with a line feed
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const QString line = QString::fromUtf8(lines[qsizetype(i)]);
        // Only the end of the line is compared; what stands before it is left open. Both
        // placeholders get the same word, so the info record must end in "info: [ChannelBridge]
        // ünï info".
        EXPECT_TRUE(line.endsWith(QStringLiteral(" com.brenmoor.tarnvale %1: [ChannelBridge] ünï %1").arg(levels[i].second)))
            << line.toStdString();
    }
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST(SystemLog, AnUnwritableFileIsReportedOnceOnStandardError)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("not-a-folder"), "x");
    const QString errors = dir.filePath("stderr.txt");
    {
        // A regular file stands where the path needs a folder, so opening the log fails whatever
        // rights the test runs with.
        EnvGuard env("TARNVALE_SYSLOG_FILE", QFile::encodeName(dir.filePath("not-a-folder/syslog.txt")));
        // Standard error goes to a file for the length of the records.
        StderrToFile redirect(errors);
        ASSERT_TRUE(redirect.redirected());
        for (int i = 0; i < 3; ++i)
            SystemLog::notice(QStringLiteral("com.brenmoor.tarnvale"), QStringLiteral("record %1").arg(i));
    }
    // Read only after the block has ended, when standard error is no longer redirected to the
    // file.
    const QString text = QString::fromUtf8(readFile(errors));
    // Three records fail to reach the file, but the complaint must appear once, not three times.
    EXPECT_EQ(text.count(QStringLiteral("cannot write the log file")), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(dir.filePath("not-a-folder/syslog.txt")));
    EXPECT_EQ(text.count(QStringLiteral(": record ")), 3) << "the records still reach standard error";
}

// ---- the test harness itself ------------------------------------------------------------------

// Also run with TARNVALE_TEST_REAL_HOME=0, which must not keep the real home either.
TEST(TestHarness, TestsGetAPrivateHomeAndRuntimeFolder)
{
    // Only the value 1 skips the test; with 0 or no value the checks below must hold.
    if (qgetenv("TARNVALE_TEST_REAL_HOME") == "1")
        GTEST_SKIP() << "the real home was asked for";
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    ASSERT_FALSE(runtime.isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(runtime).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The XDG rules ask for a runtime folder that belongs to the user and is closed to others, so
    // both mode and owner are checked.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        const QString folder = qEnvironmentVariable(name);
        // The trailing slash makes sure that the folder lies inside the temporary folder and does
        // not merely share the start of its name.
        EXPECT_TRUE(folder.startsWith(QDir::tempPath() + QLatin1Char('/'))) << name << " " << folder.toStdString();
    }
    // Without an address here the tests are not pointed at the session bus of the user who runs
    // them.
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
}

} // namespace
} // namespace tv
