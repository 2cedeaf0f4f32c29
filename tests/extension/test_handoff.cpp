/*
 * Checks how the extension picks its configuration and how it fills its working folder with
 * bundled rule sets. Resolving looks at the start options first and the saved configuration
 * second, and gives an empty result or throws depending on what it finds. Seeding works on real
 * temporary folders and returns how many rule sets are in place.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "extension_error.h"
#include "system_extension_handoff.h"

using kelvarn::ExtensionError;
using kelvarn::SystemExtensionHandoff;
using tv::Json;

TEST(SystemExtensionHandoff, ResolveTakesTheFirstSourceWithConfig)
{
    const Json options = {{"config", "A"}};
    const Json saved = {{"config", "B"}};
    const Json empty = Json::object();
    const Json noConfig = {{"other", "x"}};

    EXPECT_EQ(SystemExtensionHandoff::resolve(&options, &saved)->config, "A");
    EXPECT_EQ(SystemExtensionHandoff::resolve(nullptr, &saved)->config, "B");
    // An object without the key is passed over just like a null pointer; only a present "config"
    // key settles the choice.
    EXPECT_EQ(SystemExtensionHandoff::resolve(&empty, &saved)->config, "B");
    EXPECT_FALSE(SystemExtensionHandoff::resolve(&noConfig, nullptr));
    EXPECT_FALSE(SystemExtensionHandoff::resolve(nullptr, nullptr));
}

TEST(SystemExtensionHandoff, UnusableConfigFailsEvenWithAGoodSavedOne)
{
    const Json saved = {{"config", "B"}};
    // A present key is final: an empty string, a number and a null all throw the same error
    // instead of falling back to "B".
    for (const Json &bad : {Json{{"config", ""}}, Json{{"config", 7}}, Json{{"config", nullptr}}}) {
        try {
            SystemExtensionHandoff::resolve(&bad, &saved);
            ADD_FAILURE() << "accepted " << bad.dump();
        } catch (const ExtensionError &error) {
            EXPECT_EQ(error.description(), "System extension handoff: handoff carries an empty config");
            EXPECT_EQ(error.code(), -1);
        }
    }
}

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // ASSERT_TRUE returns without a value, so this helper has to be void. A failure leaves only
    // the helper, and the calling test runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(SystemExtensionHandoff, SeedingCopiesOnlySrsFilesAndKeepsSameSizedCopies)
{
    QTemporaryDir resources, working;
    const QDir rules(resources.filePath("rules"));
    ASSERT_TRUE(QDir().mkpath(rules.path()));
    writeFile(rules.filePath("geoip-cn.srs"), "SRS-one");
    writeFile(rules.filePath("geosite-cn.srs"), "SRS-two!");
    writeFile(rules.filePath("ads.srs"), "SRS3");
    writeFile(rules.filePath("readme.txt"), "not a rule set");
    // The suffix match is case-sensitive and must be at the end of the name, so this file and
    // old.srs.bak stay out, leaving three of the six.
    writeFile(rules.filePath("UPPER.SRS"), "SRS-upper");
    writeFile(rules.filePath("old.srs.bak"), "SRS-bak");

    EXPECT_EQ(SystemExtensionHandoff::seedBundledRuleSets(working.path(), resources.path()), 3);
    const QDir copied(working.filePath("rules"));
    EXPECT_EQ(copied.entryList(QDir::Files, QDir::Name), (QStringList{"ads.srs", "geoip-cn.srs", "geosite-cn.srs"}));

    // Same size but other bytes stays; another size is replaced; a second run counts again.
    writeFile(copied.filePath("geoip-cn.srs"), "SRS-ONE");
    writeFile(copied.filePath("geosite-cn.srs"), "short");
    // "SRS-ONE" has the 7 bytes of its source and stays, while "short" has 5 against 8 and is
    // copied anew. The result is still 3 because files already in place count too.
    EXPECT_EQ(SystemExtensionHandoff::seedBundledRuleSets(working.path(), resources.path()), 3);
    EXPECT_EQ(readFile(copied.filePath("geoip-cn.srs")), "SRS-ONE");
    EXPECT_EQ(readFile(copied.filePath("geosite-cn.srs")), "SRS-two!");
}

TEST(SystemExtensionHandoff, SeedingWithoutResourcesCreatesNothing)
{
    QTemporaryDir working, resources;
    EXPECT_EQ(SystemExtensionHandoff::seedBundledRuleSets(working.path(), std::nullopt), 0);
    EXPECT_EQ(SystemExtensionHandoff::seedBundledRuleSets(working.path(), resources.path()), 0);
    // Neither a missing resource path nor a resource folder without "rules" may leave an empty
    // target folder behind.
    EXPECT_FALSE(QFileInfo::exists(working.filePath("rules")));
}
