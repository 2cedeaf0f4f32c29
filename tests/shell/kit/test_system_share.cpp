// The desktop's photo library (the Pictures folder) and the file names it writes.
#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "shell/kit/system_share.h"
#include "testkit/env_guard.h"
#include "testkit/process_state.h"

using namespace tv;

namespace {

// Points the home and config folders at a temporary directory, so the Pictures folder is worked
// out from what a test writes there and not from the user's own setup.
class PicturesFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        env[0].emplace("HOME", home.path().toUtf8());
        env[1].emplace("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        // A value from the running session would win over the user-dirs file, as the last step of
        // FollowsTheUserDirsRules shows.
        env[2].emplace("XDG_PICTURES_DIR", nullptr);
        QDir().mkpath(home.path() + "/config");
    }
    void TearDown() override
    {
        for (auto &guard : env)
            guard.reset();
        test::resetProcessState();
    }
    // WriteOnly truncates, so each call replaces the earlier text. The file is closed on return,
    // which makes the text visible to the next lookup.
    void writeUserDirs(const QByteArray &text)
    {
        QFile f(home.path() + "/config/user-dirs.dirs");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QTemporaryDir home;
    std::optional<test::EnvGuard> env[3];
};

} // namespace

// The folder is looked up afresh on each call, so every step sees the file just written. Without a
// file, or with a relative path in it, the answer is Pictures below HOME. A trailing slash is
// dropped, and the environment variable wins over the file.
TEST_F(PicturesFolderTest, FollowsTheUserDirsRules)
{
    EXPECT_EQ(PhotoLibrary::picturesFolder(), home.path() + "/Pictures");
    writeUserDirs("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(PhotoLibrary::picturesFolder(), home.path() + "/Bilder");
    writeUserDirs("XDG_PICTURES_DIR=\"relative/pics\"\n");
    EXPECT_EQ(PhotoLibrary::picturesFolder(), home.path() + "/Pictures");
    writeUserDirs("XDG_PICTURES_DIR=\"/srv/shared/pictures/\"\n");
    EXPECT_EQ(PhotoLibrary::picturesFolder(), QStringLiteral("/srv/shared/pictures"));
    qputenv("XDG_PICTURES_DIR", (home.path() + "/from-env").toUtf8());
    EXPECT_EQ(PhotoLibrary::picturesFolder(), home.path() + "/from-env");
}

TEST_F(PicturesFolderTest, SavesIntoTheAlbumAndNeverOverwrites)
{
    EXPECT_FALSE(PhotoLibrary::hasAccess()); // no Pictures folder yet
    EXPECT_TRUE(PhotoLibrary::requestAccess());
    const QByteArray first("first"), second("second");
    // The slashes in the name become underscores, so "AB/../C" cannot climb out of the album. The
    // second save finds the name taken and gets "-2" before the extension.
    const QString a = PhotoLibrary::saveImage(first, QStringLiteral("Tarnvale"), QStringLiteral("tarnvale_referral_AB/../C_1"));
    const QString b = PhotoLibrary::saveImage(second, QStringLiteral("Tarnvale"), QStringLiteral("tarnvale_referral_AB/../C_1"));
    EXPECT_EQ(a, home.path() + "/Pictures/Tarnvale/tarnvale_referral_AB_.._C_1.png");
    EXPECT_EQ(b, home.path() + "/Pictures/Tarnvale/tarnvale_referral_AB_.._C_1-2.png");
    QFile fa(a), fb(b);
    ASSERT_TRUE(fa.open(QIODevice::ReadOnly));
    ASSERT_TRUE(fb.open(QIODevice::ReadOnly));
    EXPECT_EQ(fa.readAll(), first);
    EXPECT_EQ(fb.readAll(), second);

    // A Pictures path taken by a file cannot hold the album.
    qputenv("XDG_PICTURES_DIR", a.toUtf8());
    EXPECT_THROW(PhotoLibrary::saveImage(first, QStringLiteral("Tarnvale"), QStringLiteral("x")), std::runtime_error);
}

TEST(SafeFileName, KeepsNamesInsideTheirFolder)
{
    // In "../../etc/passwd" the leading dot and each slash become an underscore, while the other
    // dots stay. A character outside ASCII gives one underscore, so two give "__", and an empty
    // name becomes "file".
    const std::pair<const char *, const char *> cases[] = {
        {"tarnvale_referral_ABC123.png", "tarnvale_referral_ABC123.png"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {".hidden", "_hidden"},
        {"a b\\c:d*e", "a_b_c_d_e"},
        {"", "file"},
        {"邀请", "__"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(safeFileName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}
