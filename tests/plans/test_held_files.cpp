// The held and refused transactions' files: what counts as damage, and what is only a read that
// failed for a moment.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "plans/held_store_purchases.h"
#include "testkit/file_bytes.h"
#include "testkit/no_free_descriptors.h"

using namespace tv;
using tv::test::NoFreeDescriptors;
using tv::test::readFile;
using tv::test::writeFile;
namespace held = tv::held_purchases;

namespace {

// A file that could not be opened once is no damage: it stays where it is, whole, nothing is
// written over it meanwhile, and the next read has it. Only bytes that were read and are no
// such JSON are moved aside.
TEST(HeldFiles, AFileThatCouldNotBeOpenedOnceIsKeptAndReadNextTime)
{
    if (test::NoFreeDescriptors::kMisleadsSanitizers)
        GTEST_SKIP() << test::NoFreeDescriptors::kSkipped;
    struct Case {
        const char *name;
        const char *file;
        std::optional<Json> (*read)(const QString &);
        QByteArray good;
        QByteArray damaged;
    };
    const Case cases[] = {
        {"held transactions", "held.json", &held::readHeldFile, R"({"acct-1":{"ord-1":{"transaction":"t-1"}}})",
         R"({"acct-1":{"ord-1":{"transaction":)"},
        {"refused transactions", "refused_transactions.json", &held::readJsonArray, R"([{"order":"ord-2","transaction":"t-2"}])",
         R"({"order":"ord-2"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        writeFile(path, c.good);
        std::optional<Json> during;
        {
            NoFreeDescriptors busy;
            during = c.read(path);
        }
        EXPECT_FALSE(during) << "a failed read answers nothing, so that nothing writes over the file";
        EXPECT_EQ(readFile(path), c.good);
        EXPECT_EQ(QDir(dir.path()).entryList({QString::fromLatin1(c.file) + QStringLiteral(".unreadable-*")}).size(), 0);
        const std::optional<Json> after = c.read(path);
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, Json::parse(c.good.toStdString()));

        // Bytes that were read and are no such JSON are damage, kept aside.
        writeFile(path, c.damaged);
        const std::optional<Json> damaged = c.read(path);
        ASSERT_TRUE(damaged);
        EXPECT_TRUE(damaged->empty());
        EXPECT_FALSE(QFile::exists(path));
        const QStringList aside = QDir(dir.path()).entryList({QString::fromLatin1(c.file) + QStringLiteral(".unreadable-*")});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(dir.filePath(aside.front())), c.damaged);
    }
}

} // namespace
