// The host's start-up check of Info.json, and what the built bundle declares: its app group
// matches the packaging it is, and it ships the store catalogue of the plans.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "foundation/bundle.h"
#include "info_check.h"
#include "packaging.h"
#include "storekit/store.h"
#include "testkit/test_async.h"

namespace tv {
namespace {

// Runs the bundle check, the built host program and the store against the bundle at kBuiltBundle.
// The tests of broken or altered settings take the built Info.json as parsed JSON, change a member
// or two and write the result into a temporary directory that stands in for the bundle.
// checkBundleInfo then reads that directory in process, or the host is started as a child process
// with TARNVALE_BUNDLE naming it. The child is judged from outside, by its exit code, its standard
// error and the screenshot it leaves.
const QString kBuiltBundle = QStringLiteral(TARNVALE_BUILT_BUNDLE);

// Parses the file anew on every call, so a caller may change its copy freely. The check on opening
// is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
Json builtInfo()
{
    QFile file(kBuiltBundle + QStringLiteral("/Info.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return Json::parse(file.readAll().toStdString());
}

// A failed ASSERT leaves only this helper, not the calling test. The QFile is closed as the helper
// returns, which flushes the text before anyone reads the file back.
void writeInfo(const QTemporaryDir &dir, const QByteArray &text)
{
    QFile file(dir.filePath(QStringLiteral("Info.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

TEST(InfoCheck, TheBuiltBundlePasses) { EXPECT_EQ(checkBundleInfo(Bundle(kBuiltBundle)), QStringList()); }

// Compares the whole list of problems, so a case also fails if its one change brings a second
// message.
TEST(InfoCheck, EachBrokenMemberIsNamedWithTheFile)
{
    // Entries are counted from zero in the messages: changing proxy_mirrors[1] is reported as
    // "entry 1". The seed case appends its object, so "entry 3" holds only while the built
    // Info.json has exactly three fallback seeds.
    struct Case {
        const char *name;
        std::function<void(Json &)> breakIt;
        QString problem; // after "<file>: "
    } cases[] = {
        {"missing identifier", [](Json &i) { i.erase("identifier"); }, "\"identifier\" is missing"},
        {"number for a text", [](Json &i) { i["short_version"] = 1; }, "\"short_version\" must be a text, not a number"},
        {"groups not a list", [](Json &i) { i["app_groups"] = "group.com.brenmoor.tarnvale"; },
         "\"app_groups\" must be a list of texts, not a text"},
        {"settings not an object", [](Json &i) { i["build_settings"] = Json::array(); },
         "\"build_settings\" must be an object, not a list"},
        {"empty address", [](Json &i) { i["build_settings"]["cdn_trace_url"] = ""; },
         "\"build_settings.cdn_trace_url\" must be a web address, it is empty"},
        {"address without scheme", [](Json &i) { i["build_settings"]["short_link_url"] = "bit.ly/x"; },
         "\"build_settings.short_link_url\" must be an http or https address, not \"bit.ly/x\""},
        {"missing setting", [](Json &i) { i["build_settings"].erase("initial_endpoint"); },
         "\"build_settings.initial_endpoint\" is missing"},
        {"bad mirror", [](Json &i) { i["build_settings"]["proxy_mirrors"][1]["base"] = false; },
         "\"build_settings.proxy_mirrors\" entry 1: \"base\" must be a web address (text), not a boolean"},
        {"seed of the wrong kind", [](Json &i) { i["build_settings"]["fallback_seeds"].push_back(Json::object()); },
         "\"build_settings.fallback_seeds\" entry 3 must be a text, not an object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // Starts again from the built file, so the changes of earlier cases do not add up.
        Json info = builtInfo();
        c.breakIt(info);
        writeInfo(dir, QByteArray::fromStdString(info.dump()));
        EXPECT_EQ(checkBundleInfo(Bundle(dir.path())), QStringList{dir.filePath(QStringLiteral("Info.json: ")) + c.problem});
    }

    // A file that is not JSON names the file and where it broke.
    QTemporaryDir dir;
    writeInfo(dir, "{\"identifier\": ");
    const QStringList problems = checkBundleInfo(Bundle(dir.path()));
    // Must hold before problems[0] is read, hence an ASSERT.
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].startsWith(dir.filePath(QStringLiteral("Info.json: not a JSON object: "))))
        << problems[0].toStdString();
}

TEST(InfoCheck, TheHostRefusesToStartWithABrokenBundle)
{
    QTemporaryDir dir;
    Json info = builtInfo();
    info["build_settings"]["cdn_trace_url"] = 42;
    writeInfo(dir, QByteArray::fromStdString(info.dump()));

    QProcess host;
    // The child gets exactly the environment set here, so it starts from the system's own and adds
    // to it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARNVALE_BUNDLE"), dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    host.setProcessEnvironment(env);
    host.start(kBuiltBundle + QStringLiteral("/bin/tarnvale"), {});
    ASSERT_TRUE(host.waitForFinished(30000));
    // The exit code means something only after a normal exit, not after a crash.
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 78);
    const QString errors = QString::fromUtf8(host.readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("Tarnvale cannot start")));
    EXPECT_TRUE(errors.contains(
        dir.filePath(QStringLiteral("Info.json: \"build_settings.cdn_trace_url\" must be a web address (text), not a number"))))
        << errors.toStdString();
}

TEST(HostProcess, ExitAfterScreenshotAloneTakesItToTheDefaultFileAndQuits)
{
    // The built bundle with an explicit endpoint that refuses at once: nothing leaves loopback.
    QTemporaryDir bundle;
    QTemporaryDir work;
    // Info.json is left out of the links: writeInfo would otherwise open the link and truncate the
    // built bundle's own file.
    for (const QString &entry : QDir(kBuiltBundle).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        if (entry != u"Info.json") {
            ASSERT_TRUE(QFile::link(kBuiltBundle + QLatin1Char('/') + entry, bundle.filePath(entry)));
        }
    Json info = builtInfo();
    info["build_settings"]["api_endpoint"] = "https://127.0.0.1:9";
    writeInfo(bundle, QByteArray::fromStdString(info.dump()));

    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARNVALE_BUNDLE"), bundle.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TARNVALE_EXIT_AFTER_SCREENSHOT"), QStringLiteral("1"));
    env.insert(QStringLiteral("TARNVALE_FATAL_QML_WARNINGS"), QStringLiteral("1"));
    // A value inherited from the caller's environment would name another file than the default
    // one.
    env.remove(QStringLiteral("TARNVALE_SCREENSHOT"));
    host.setProcessEnvironment(env);
    // The screenshot is looked for in this directory, which starts out empty.
    host.setWorkingDirectory(work.path());
    host.start(kBuiltBundle + QStringLiteral("/bin/tarnvale"), {});
    const bool ended = host.waitForFinished(60000);
    // Ends a hung child before the ASSERT below leaves the test.
    if (!ended)
        host.kill();
    ASSERT_TRUE(ended) << "the host did not quit after its screenshot";
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
    // QFileInfo gives size 0 for a file that does not exist, so this covers both a missing and an
    // empty screenshot.
    EXPECT_TRUE(QFileInfo(work.filePath(QStringLiteral("tarnvale-screenshot.png"))).size() > 0);
}

TEST(BuiltBundle, DeclaresTheAppGroupOfItsOwnPackaging)
{
    const Bundle built(kBuiltBundle);
    const Packaging packaging = Packaging::detect(built);
    EXPECT_EQ(built.appGroups(), QStringList{packaging.appGroup});
}

TEST(BuiltBundle, ShipsTheStoreCatalogueOfThePlans)
{
    QTemporaryDir dir;
    // The ledger path lies in the temporary directory, apart from the bundle's catalogue.
    const storekit::Store store(kBuiltBundle + QStringLiteral("/storekit/catalogue.json"),
                                dir.filePath(QStringLiteral("ledger.json")));
    QStringList ids;
    for (const char *code : {"DAY", "MON", "QUA", "SEM", "YEA", "TWY"})
        ids << QStringLiteral("VORMELINDQUATHESPORALIX") + QLatin1String(code);
    const std::vector<storekit::Product> products = test::awaitTask(store.products(ids));
    // Guards the indexing below and the later products.front(): six codes must give six products,
    // in the order asked for.
    ASSERT_EQ(products.size(), std::size_t(ids.size()));
    for (std::size_t i = 0; i < products.size(); ++i) {
        SCOPED_TRACE(ids[qsizetype(i)].toStdString());
        EXPECT_EQ(products[i].id, ids[qsizetype(i)]);
        EXPECT_FALSE(products[i].displayName.isEmpty());
        EXPECT_FALSE(products[i].displayPrice.isEmpty());
    }
    // Bought as the store would: a verified transaction in the ledger.
    const storekit::PurchaseResult result = test::awaitTask(store.purchase(products.front()));
    ASSERT_EQ(result.kind, storekit::PurchaseResult::Kind::Success);
    EXPECT_TRUE(result.verification && result.verification->verified);
}

} // namespace
} // namespace tv
