// The App's preferences file: kinds, odd keys and values, privacy of the file, failures, one
// write per batch, files that are not preferences, read-only files, a second writer.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <functional>
#include <limits>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/log.h"
#include "storage/preferences_store.h"
#include "testkit/disk_full.h"
#include "testkit/file_permissions_bind.h"

namespace tv {
namespace {

using test::DiskFull;
using test::FilePermissionsBind;

// The mask keeps the permission bits and drops the file type, so the largest real answer is 07777.
// A failed stat gives 0xFFFF, which no real mode can equal, so a missing file fails each mode
// check.
unsigned modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

// QCoro::waitFor never returns from a task that throws, so the failure is caught inside and
// thrown again here.
struct Opened {
    // After capture() one of the two fields is set: the store on success, the error when opening
    // threw.
    std::unique_ptr<PreferencesStore> store;
    std::exception_ptr error;
};

// The task is taken by reference, so the caller must keep it alive until this coroutine has
// finished.
QCoro::Task<Opened> capture(QCoro::Task<std::unique_ptr<PreferencesStore>> &task)
{
    Opened out;
    try {
        out.store = co_await task;
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

std::unique_ptr<PreferencesStore> openAt(const QString &path)
{
    // A named local, because capture() only refers to it; waitFor() blocks until capture() is
    // done, so the reference stays valid throughout.
    auto task = PreferencesStore::open(path);
    Opened opened = QCoro::waitFor(capture(task));
    if (opened.error)
        std::rethrow_exception(opened.error);
    // The store is a member of a local, which a return does not move by itself, and a unique_ptr
    // cannot be copied.
    return std::move(opened.store);
}

// An unreadable or missing file gives the same empty array as an empty file, so compare against
// content that is known not to be empty.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT leaves only this helper, not the test that called it.
void writeRaw(const QString &path, const QByteArray &data)
{
    // Needed when no store has created the folder yet; it does nothing when the folder exists.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

class PreferencesStoreTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts with an empty folder that
    // is deleted afterwards.
    QTemporaryDir dir;
    // The config/tarnvale folders do not exist at first, so a plain openAt(path()) also checks
    // that open() creates them.
    QString path() const { return dir.filePath("config/tarnvale/preferences.ini"); }
};

// Each text holds something a line-based key=value file could damage: line breaks, quotes,
// escapes, separators, comment signs, outer spaces, a section header, or a prefix that looks like
// the file's own kind mark, as in "k=s:v". The first one is empty, and has to come back as a
// stored value rather than as a missing key.
const QStringList oddTexts = {
    QString(),
    QStringLiteral("plain"),
    QStringLiteral("line one\nline two\r\nthree"),
    QStringLiteral("\"quoted\" and 'single'"),
    QStringLiteral("back\\slash \\n not a newline"),
    QStringLiteral("a, b, c"),
    QStringLiteral("semi; colon = equals # hash"),
    QStringLiteral("  padded  "),
    QStringLiteral("[General]"),
    QStringLiteral("@Variant(\\0\\0\\0\\x7f)"),
    QStringLiteral("i:42"),
    QStringLiteral("ünïcødé 中文 🚀"),
    QStringLiteral("tab\there"),
    QStringLiteral("{\"id\":1,\"email\":\"a@b.c\",\"name\":\"Zoë\"}"),
};

TEST_F(PreferencesStoreTest, TextsIntegersAndBooleansRoundTripThroughTheFile)
{
    {
        auto store = openAt(path());
        for (int i = 0; i < oddTexts.size(); ++i)
            store->setString(QStringLiteral("brenmoor.tarnvale.v1.text_%1").arg(i), oddTexts[i]);
        // The two ends of the 64-bit range would not survive a detour through a double or a 32-bit
        // integer.
        store->setInt(QStringLiteral("brenmoor.tarnvale.v1.max"), std::numeric_limits<qint64>::max());
        store->setInt(QStringLiteral("brenmoor.tarnvale.v1.min"), std::numeric_limits<qint64>::min());
        store->setInt(QStringLiteral("node_selection_breaker_until_ms"), 1767225600000);
        store->setBool(QStringLiteral("brenmoor.tarnvale.v1.on"), true);
        store->setBool(QStringLiteral("brenmoor.tarnvale.v1.off"), false);
    }
    // A fresh store reads only what reached the disk.
    auto store = openAt(path());
    for (int i = 0; i < oddTexts.size(); ++i) {
        SCOPED_TRACE(oddTexts[i].toStdString());
        // The getter returns an optional, and an empty optional is unequal to any text, so a lost
        // key fails here even where the expected text is empty.
        EXPECT_EQ(store->getString(QStringLiteral("brenmoor.tarnvale.v1.text_%1").arg(i)), oddTexts[i]);
    }
    EXPECT_EQ(store->getInt(QStringLiteral("brenmoor.tarnvale.v1.max")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(store->getInt(QStringLiteral("brenmoor.tarnvale.v1.min")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(store->getInt(QStringLiteral("node_selection_breaker_until_ms")), 1767225600000);
    EXPECT_EQ(store->getBool(QStringLiteral("brenmoor.tarnvale.v1.on")), true);
    // Compared with false instead of using EXPECT_FALSE, which would also pass if the key were
    // missing.
    EXPECT_EQ(store->getBool(QStringLiteral("brenmoor.tarnvale.v1.off")), false);
}

// Both kinds of store answer alike.
using Factory = std::function<std::unique_ptr<PreferencesStore>(const QString &path)>;

// Inherits the temporary folder and path() from the fixture, and adds the name of the store kind
// as the test parameter.
class StoreKinds : public PreferencesStoreTest, public ::testing::WithParamInterface<const char *> {
protected:
    std::unique_ptr<PreferencesStore> make()
    {
        // GetParam() is a char pointer; making it a std::string compares the characters, not the
        // addresses.
        return std::string(GetParam()) == "file" ? openAt(path()) : PreferencesStore::openInMemory();
    }
};

TEST_P(StoreKinds, ReadsOfAnotherKindOrOfMissingKeysAnswerNone)
{
    auto store = make();
    store->setString(QStringLiteral("text"), QStringLiteral("42"));
    store->setString(QStringLiteral("texttrue"), QStringLiteral("true"));
    store->setInt(QStringLiteral("int"), 1);
    store->setBool(QStringLiteral("bool"), true);

    // A value is answered only for the kind it was written as, with no conversion: the text "42"
    // is not the integer 42, and the integer 1 below is not true.
    EXPECT_FALSE(store->getInt(QStringLiteral("text"))) << "\"42\" written as text is not an integer";
    EXPECT_FALSE(store->getBool(QStringLiteral("texttrue")));
    EXPECT_FALSE(store->getString(QStringLiteral("int")));
    EXPECT_FALSE(store->getBool(QStringLiteral("int")));
    EXPECT_FALSE(store->getInt(QStringLiteral("bool")));
    EXPECT_FALSE(store->getString(QStringLiteral("bool")));
    // An empty key reads as missing, but writing to it throws, as the last line of this test
    // checks.
    for (const QString &missing : {QStringLiteral("absent"), QString()}) {
        EXPECT_FALSE(store->getString(missing));
        EXPECT_FALSE(store->getInt(missing));
        EXPECT_FALSE(store->getBool(missing));
        EXPECT_FALSE(store->containsKey(missing));
    }
    // Writing another kind replaces the kind too.
    store->setInt(QStringLiteral("text"), 42);
    EXPECT_EQ(store->getInt(QStringLiteral("text")), 42);
    EXPECT_FALSE(store->getString(QStringLiteral("text")));
    EXPECT_THROW(store->setString(QString(), QStringLiteral("x")), PreferencesError);
}

TEST_P(StoreKinds, RemoveContainsKeysAndClear)
{
    auto store = make();
    store->setString(QStringLiteral("a"), QStringLiteral("1"));
    // The value is false on purpose: containsKey() must report that the key exists, not what it
    // holds.
    store->setBool(QStringLiteral("b"), false);
    EXPECT_TRUE(store->containsKey(QStringLiteral("b")));
    store->remove(QStringLiteral("b"));
    // Removing a key that was never stored is allowed and leaves the others alone.
    store->remove(QStringLiteral("never.there"));
    EXPECT_FALSE(store->containsKey(QStringLiteral("b")));
    EXPECT_EQ(store->keys(), QStringList{QStringLiteral("a")});
    store->clear();
    EXPECT_TRUE(store->keys().isEmpty());
    EXPECT_FALSE(store->getString(QStringLiteral("a")));
}

// Runs each StoreKinds test twice, once per name; make() turns the name into a store.
INSTANTIATE_TEST_SUITE_P(Preferences, StoreKinds, ::testing::Values("file", "memory"));

TEST_F(PreferencesStoreTest, KeysStayExactlyAsGiven)
{
    // Slashes must not be merged or trimmed, "%2F" must not be decoded to a slash, and "Case" and
    // "case" must remain two keys.
    const QStringList keys = {
        QStringLiteral("brenmoor.tarnvale.v1.current_user"),
        QStringLiteral("brenmoor.tarnvale.v1.notice_popup_seen_ids.user-17"),
        QStringLiteral("ruleset_etag_geoip-cn.srs"),
        QStringLiteral("group/key"),
        QStringLiteral("group//key/"),
        QStringLiteral("/leading"),
        QStringLiteral("back\\slash"),
        QStringLiteral("percent%2Fencoded"),
        QStringLiteral("with space=and;semi#hash"),
        QStringLiteral("General"),
        QStringLiteral("ünï.中文"),
        QStringLiteral("Case"),
        QStringLiteral("case"),
    };
    {
        auto store = openAt(path());
        for (int i = 0; i < keys.size(); ++i)
            store->setInt(keys[i], i);
    }
    auto store = openAt(path());
    for (int i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i].toStdString());
        // The value is the key's own index, so two keys folded into one show up: if "Case" (11)
        // and "case" (12) shared an entry, one of them would read the other's number.
        EXPECT_EQ(store->getInt(keys[i]), i);
    }
    const QStringList stored = store->keys();
    // Compared as sets, so this test does not depend on the order of keys().
    EXPECT_EQ(QSet<QString>(stored.begin(), stored.end()), QSet<QString>(keys.begin(), keys.end()));
    // Dotted keys are plain keys of the file, not groups.
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The leading line break ties the match to the start of a line, so the whole dotted key must
    // stand there unescaped.
    EXPECT_TRUE(file.readAll().contains("\nbrenmoor.tarnvale.v1.current_user="));
}

TEST_F(PreferencesStoreTest, FileIsOnlyForTheUser)
{
    auto store = openAt(path());
    // No value has been set yet, so open() itself must have created the file with this mode.
    EXPECT_EQ(modeOf(path()), 0600u) << "made private before the first write";
    store->setString(QStringLiteral("brenmoor.tarnvale.v1.current_device_id"), QStringLiteral("d-1"));
    EXPECT_EQ(modeOf(path()), 0600u) << "still private after the file was replaced";
    store.reset();

    // A file that another program loosened is made private again on open.
    ::chmod(QFile::encodeName(path()).constData(), 0644);
    // The first store is gone by now, so only this open can have turned 0644 back into 0600.
    store = openAt(path());
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(store->getString(QStringLiteral("brenmoor.tarnvale.v1.current_device_id")), QStringLiteral("d-1"));
}

TEST_F(PreferencesStoreTest, OpenFailsWhenTheFileCannotBeOpened)
{
    QDir().mkpath(dir.filePath("a-folder"));
    QFile blocker(dir.filePath("a-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QFile::link(dir.filePath("elsewhere.ini"), dir.filePath("link.ini"));

    // Three ways to fail: the path is a folder, its parent is a plain file, or it is a symbolic
    // link.
    for (const char *bad : {"a-folder", "a-file/preferences.ini", "link.ini"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(openAt(dir.filePath(bad)), PreferencesError);
    }
    // The link's target was never created, so if it exists now, opening went through the link and
    // made it.
    EXPECT_FALSE(QFile::exists(dir.filePath("elsewhere.ini"))) << "a link must not be followed";
}

TEST_F(PreferencesStoreTest, WriteThatCannotReachTheDiskThrowsAndLaterWritesRecover)
{
    auto store = openAt(path());
    store->setString(QStringLiteral("k"), QStringLiteral("before"));
    {
        // A full disk: files cannot grow past a few hundred bytes for a moment.
        DiskFull full(512);
        // The value alone is 4096 characters against a limit of 512 bytes, so the file cannot be
        // written whole.
        EXPECT_THROW(store->setString(QStringLiteral("big"), QString(4096, QLatin1Char('x'))), PreferencesError);
    }
    EXPECT_FALSE(store->getString(QStringLiteral("big"))) << "a failed write is taken back";
    // Read through a second store, since the first could answer from memory.
    EXPECT_EQ(openAt(path())->getString(QStringLiteral("k")), QStringLiteral("before")) << "the old file survives";
    // The failure must not stick: the same store writes again once there is room.
    EXPECT_NO_THROW(store->setString(QStringLiteral("k"), QStringLiteral("after")));
    EXPECT_EQ(openAt(path())->getString(QStringLiteral("k")), QStringLiteral("after"));
}

TEST_F(PreferencesStoreTest, ABatchIsOneWriteOfTheFile)
{
    auto store = openAt(path());
    store->setString(QStringLiteral("a"), QStringLiteral("1"));
    store->setString(QStringLiteral("a"), QStringLiteral("1"));
    store->remove(QStringLiteral("never.there"));
    // Three calls, one write: the first sets "a", the second sets the same value again, and the
    // removal finds no key.
    EXPECT_EQ(store->fileWrites(), 1u) << "a change writes once; no change writes nothing";

    {
        PreferencesStore::Batch outer(*store);
        store->setInt(QStringLiteral("b"), 2);
        {
            PreferencesStore::Batch inner(*store);
            store->remove(QStringLiteral("a"));
            store->setBool(QStringLiteral("c"), true);
            // An inner commit does not write; its changes wait for the outer batch.
            inner.commit();
        }
        EXPECT_EQ(store->fileWrites(), 1u) << "only the outermost batch writes";
        EXPECT_EQ(store->getInt(QStringLiteral("b")), 2) << "values read inside the batch are the new ones";
        // Another store sees only the disk, where "b" has not arrived yet.
        EXPECT_FALSE(openAt(path())->containsKey(QStringLiteral("b")));
    }
    // The outer batch was never committed by hand: leaving its scope wrote all three changes at
    // once, taking the count from 1 to 2.
    EXPECT_EQ(store->fileWrites(), 2u);
    auto fresh = openAt(path());
    EXPECT_EQ(fresh->keys(), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));

    // A batch that cannot be written takes all of its changes back.
    {
        PreferencesStore::Batch batch(*store);
        store->setString(QStringLiteral("d"), QString(4096, QLatin1Char('x')));
        store->remove(QStringLiteral("b"));
        // Declared after the batch, so the limit is lifted before the batch's destructor runs. The
        // keys checked below therefore also show that the destructor does not write the withdrawn
        // changes after all.
        DiskFull full(512);
        EXPECT_THROW(batch.commit(), PreferencesError);
    }
    // Both changes are undone: "d" is gone and the removed "b" is back.
    EXPECT_EQ(store->keys(), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
}

TEST_F(PreferencesStoreTest, AFileThatIsNotPreferencesIsMovedAsideAndTheStoreStartsEmpty)
{
    // In the second entry, \xc3 opens a two-byte character that \x28 cannot complete. The NUL is
    // appended separately because a literal converted to QByteArray ends at its first NUL.
    const std::vector<std::pair<const char *, QByteArray>> bad = {
        {"random bytes", QByteArray::fromHex("8f1ac3ff00d27e9b4450e1c6a2") + QByteArray(200, '\x93')},
        {"invalid UTF-8", "s=\xc3\x28\n"},
        {"a NUL byte", QByteArray("k=s:v\n", 6) + QByteArray(1, '\0')},
        {"a line that is no entry", "; Tarnvale preferences\nk=s:v\nthis is not a setting\n"},
    };
    VirtualClock clock; // 2026-01-01T00:00:00Z
    // The moved file's name carries the time of this clock, which makes its prefix predictable.
    Clock::setInstance(&clock);
    for (const auto &[name, content] : bad) {
        SCOPED_TRACE(name);
        writeRaw(path(), content);
        LogCapture log;
        auto store = openAt(path());
        // One bad line condemns the whole file: the last case also holds the valid entry k=s:v,
        // and it is not kept.
        EXPECT_TRUE(store->keys().isEmpty());
        ASSERT_FALSE(store->movedAsidePath().isEmpty());
        // Only the prefix is compared. The clock stands still and earlier files stay in the
        // folder, so later names need something more to differ.
        EXPECT_TRUE(store->movedAsidePath().startsWith(path() + QStringLiteral(".unreadable-20260101T000000Z")))
            << store->movedAsidePath().toStdString();
        EXPECT_EQ(contentsOf(store->movedAsidePath()), content) << "kept as it was";
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_TRUE(log.contains(path()) && log.contains(store->movedAsidePath()));
        EXPECT_FALSE(store->isReadOnly());
        EXPECT_EQ(modeOf(path()), 0600u);
        // The store must be usable straight away, writing a new file at the original path.
        store->setInt(QStringLiteral("brenmoor.tarnvale.v1.app_open_count"), 1);
        EXPECT_EQ(openAt(path())->getInt(QStringLiteral("brenmoor.tarnvale.v1.app_open_count")), 1);
    }
    // Each damaged file keeps its own name.
    QStringList aside = QDir(QFileInfo(path()).absolutePath()).entryList({QStringLiteral("*.unreadable-*")});
    EXPECT_EQ(aside.size(), qsizetype(bad.size()));
    Clock::setInstance(nullptr);

    const std::vector<std::pair<const char *, QByteArray>> good = {
        {"empty", ""},
        {"comments, blank lines, a section and CR LF", "# note\r\n\r\n[General]\r\nk=s:v\r\n  \n"},
    };
    for (const auto &[name, content] : good) {
        SCOPED_TRACE(name);
        writeRaw(path(), content);
        auto store = openAt(path());
        EXPECT_TRUE(store->movedAsidePath().isEmpty());
        // An empty file is valid and simply has no keys. In the other one "s:" marks a text, so k
        // reads "v", without the carriage return that ends the line.
        EXPECT_EQ(store->getString(QStringLiteral("k")), content.isEmpty() ? std::nullopt : std::optional<QString>("v"));
    }
}

TEST_F(PreferencesStoreTest, AReadOnlyFileIsReadAndChangesStayInMemoryWithOneWarning)
{
    {
        auto store = openAt(path());
        store->setInt(QStringLiteral("brenmoor.tarnvale.v1.app_open_count"), 5);
    }
    const QByteArray before = contentsOf(path());
    // Unlike 0644, this mode gives nothing to other users, so open() has no reason to change it.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0400), 0);
    // Permission bits do not hold back a privileged user, who could write the file anyway, so the
    // test is skipped where they cannot be made to apply.
    FilePermissionsBind bind;
    if (!bind.ok())
        GTEST_SKIP() << "cannot make file permissions bind this test";

    // Starts after the setup store is gone, so only the read-only store's messages are counted.
    LogCapture log;
    auto store = openAt(path());
    EXPECT_TRUE(store->isReadOnly());
    EXPECT_EQ(store->getInt(QStringLiteral("brenmoor.tarnvale.v1.app_open_count")), 5);
    store->setInt(QStringLiteral("brenmoor.tarnvale.v1.app_open_count"), 6);
    store->setString(QStringLiteral("brenmoor.tarnvale.v1.selected_zone"), QStringLiteral("SG"));
    {
        PreferencesStore::Batch batch(*store);
        store->remove(QStringLiteral("brenmoor.tarnvale.v1.selected_zone"));
        // Committing succeeds although nothing can be saved; a read-only file is no error for the
        // caller.
        EXPECT_NO_THROW(batch.commit());
    }
    EXPECT_EQ(store->getInt(QStringLiteral("brenmoor.tarnvale.v1.app_open_count")), 6);
    EXPECT_EQ(store->fileWrites(), 0u);
    EXPECT_EQ(contentsOf(path()), before);
    EXPECT_EQ(modeOf(path()), 0400u) << "the user's choice of mode stays";
    // Opening and several changes together give a single record.
    ASSERT_EQ(log.records().size(), 1u) << "warned once";
    EXPECT_TRUE(log.contains(path()) && log.contains(QStringLiteral("will not persist")));
}

TEST_F(PreferencesStoreTest, TheDefaultFileIgnoresARelativeConfigHome)
{
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(dir.filePath("home")));
    for (const QByteArray &relative : {QByteArray("config"), QByteArray("./config")}) {
        qputenv("XDG_CONFIG_HOME", relative);
        // A relative value counts as unset, so the path falls back to .config under HOME instead
        // of depending on the working directory.
        EXPECT_EQ(PreferencesStore::defaultPath(), dir.filePath("home/.config/tarnvale/preferences.ini")) << relative.constData();
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("xdg")));
    // An absolute value is used as it stands, with no .config added.
    EXPECT_EQ(PreferencesStore::defaultPath(), dir.filePath("xdg/tarnvale/preferences.ini"));
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST_F(PreferencesStoreTest, ChangesOfTwoStoresOnOneFileAreBothKept)
{
    auto first = openAt(path());
    // Opened before the first store writes, so what it read at this point holds none of the keys
    // below.
    auto second = openAt(path());
    first->setString(QStringLiteral("first"), QStringLiteral("1"));
    first->setString(QStringLiteral("gone"), QStringLiteral("x"));
    second->setString(QStringLiteral("second"), QStringLiteral("2"));
    first->remove(QStringLiteral("gone"));
    // Each write merges with what the other store left on disk. The second store's write keeps
    // "first" and "gone", and the first store's removal then drops "gone" without losing "second".
    EXPECT_EQ(openAt(path())->keys(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    // The first store was never reopened; it learned of "second" during its own remove().
    EXPECT_EQ(first->getString(QStringLiteral("second")), QStringLiteral("2")) << "a write takes in the other's";
}

} // namespace
} // namespace tv
