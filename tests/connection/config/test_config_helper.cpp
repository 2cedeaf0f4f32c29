// Preparation of the backend's configuration: the codec, the route selectors, the ordering
// hook, and remote rule sets pointed at local files seeded from the bundled ones.
#include <functional>
#include <map>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "connection/config/config_helper.h"
#include "connection/config/node_ordering.h"
#include "connection/config/rule_set_files.h"
#include "connection/config/rule_set_helper.h"
#include "connection/config/tunnel_config_codec.h"
#include "core/log.h"
#include "session/account_state.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences.h"
#include "connection/config/config_test_kit.h"
#include "testkit/process_state.h"
#include "testkit/test_async.h"

namespace tv {
namespace {

using test::awaitTask;
using test::readFile;
using test::writeFile;

// Base64 is plain ASCII, so Latin-1 carries it without loss. The JSON goes in as raw bytes, which
// lets a test pass white space or broken text exactly as written.
QString encode(const std::string &json) { return QString::fromLatin1(QByteArray::fromStdString(json).toBase64()); }

// Undoes the encoding without parsing. Comparing the text shows changes in key order, white space
// and number shape that a comparison of parsed values could hide.
std::string decodeText(const QString &encoded) { return QByteArray::fromBase64(encoded.toLatin1()).toStdString(); }

// Gives each test a fresh ConfigHelper over an in-memory store, an empty temporary rules directory
// and a map that stands in for the bundled rule sets. Tests change the map and the directory's
// files before they call prepare, then look at the returned text, the files and the stored URLs.
class ConfigHelperTest : public ::testing::Test {
protected:
    // The store and the rule-set helper are installed before the reset, so that whatever the next
    // ConfigHelper looks up belongs to this test and not to the one before.
    void SetUp() override
    {
        // A fatal failure here leaves SetUp and keeps the test body from running, so nothing works
        // on a directory that was never created.
        ASSERT_TRUE(rules.isValid());
        prefs = std::shared_ptr<PreferencesStore>(PreferencesStore::openInMemory());
        setSharedPreferences(prefs);
        useRulesDirectory(rules.path());
        ConfigHelper::resetInstance();
    }
    void TearDown() override
    {
        // The condition is never true and the limit is zero, so no outcome is awaited and the
        // result is dropped. The shared state is reset only after this call.
        test::waitUntil([] { return false; }, 0);
        test::resetProcessState();
    }
    // Replaces the process-wide rule-set helper; nullopt stands for having no rules directory at
    // all. The loader captures the fixture, so it must not run once the fixture is gone.
    void useRulesDirectory(std::optional<QString> directory)
    {
        RuleSetHelper::setInstance(test::ruleSetHelperFor(directory, [this](const QString &name) {
            // Counted before the lookup, so a request for a name that is not in the map is counted
            // too. Such a name answers with empty bytes, as bundledRuleSet does for a set it does
            // not know.
            ++assetLoads[name];
            const auto it = assets.find(name);
            return it == assets.end() ? QByteArray() : it->second;
        }));
    }
    // Runs the whole preparation on the current instance and waits for its result. The defaults
    // mean split routing and no chosen zone, which gives the selectors direct-out and auto.
    QString prepare(const std::string &json, bool global = false, std::optional<QString> zone = std::nullopt)
    {
        return awaitTask(ConfigHelper::instance().prepareConnectionConfig(encode(json), global, zone));
    }
    // Reads the store itself and not the helper's memory; nullopt means the key is absent. The
    // write can land after prepare has returned, so tests wait on this value before they compare
    // it.
    std::optional<QString> storedUrls() const { return prefs->getString(ConfigHelper::urlsKey); }

    QTemporaryDir rules;
    std::shared_ptr<PreferencesStore> prefs;
    // The empty entry is a set that is listed but has no content. It must be treated like one that
    // is not bundled: no file is written and the entry stays remote.
    std::map<QString, QByteArray> assets{{"geoip-cn.srs", "SRS\x01geoip"}, {"short.srs", "SRS\x01short"}, {"empty.srs", ""}};
    std::map<QString, int> assetLoads;
};

// Keys out of alphabetical order, text outside ASCII, escapes, integers and reals of each shape.
const std::string kFixture =
    R"({"log":{"level":"warn","timestamp":true},"dns":{"servers":[{"tag":"remote","address":"tls://1.1.1.1","detour":"Proxy"}],"strategy":"ipv4_only"},)"
    R"("outbounds":[{"type":"selector","tag":"Proxy","outbounds":["auto","JP"],"default":"auto","interrupt_exist_connections":false},)"
    R"({"type":"selector","tag":"DomesticSplit","outbounds":["Proxy","direct-out"],"default":"Proxy"},)"
    R"({"type":"urltest","tag":"auto","outbounds":["jp-1"],"tolerance":50,"interval":"3m"},)"
    R"({"type":"urltest","tag":"JP","outbounds":["jp-1"]},)"
    R"({"type":"vless","tag":"jp-1","server":"jp1.example","server_port":443,"uuid":"3f1c-secret-uuid","name":"🇯🇵 東京 «Zürich» \"q\" \\ \u0001",)"
    R"("tls":{"enabled":true,"server_name":"jp1.example","alpn":["h2"]},"weight":2.0,"ratio":0.25,"tiny":1e-07,"huge":1e+21,"big":18446744073709551615,"neg":-42,"zero":-0.0},)"
    R"({"type":"direct","tag":"direct-out"}],)"
    R"("route":{"rules":[{"rule_set":["geoip-cn"],"outbound":"direct-out"}],"rule_set":[)"
    R"({"tag":"geoip-cn","type":"remote","format":"binary","url":"https://rules.example/geoip-cn.srs?token=abc","download_detour":"direct-out","update_interval":"1d"}],"final":"DomesticSplit"},)"
    R"("experimental":{"cache_file":{"enabled":true,"path":"cache.db"}},"mtu":9000})";

// Changes the first occurrence only, so the searched text must be long enough to single out the
// intended field.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const auto at = text.find(from);
    // A search text that is not found fails the test, otherwise the expected text would silently
    // stay unchanged. EXPECT is used because the ASSERT macros return without a value, which does
    // not compile in a function that returns a string.
    EXPECT_NE(at, std::string::npos) << from;
    // std::string::replace throws when it is given npos as the position, so a failed search skips
    // it.
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The comparison is on text, so a writer that sorted keys, turned 2.0 into 2, dropped the sign of
// -0.0 or escaped the non-ASCII name would fail here even though the parsed values might compare
// equal.
TEST_F(ConfigHelperTest, FixtureSurvivesByteForByteExceptWrittenFields)
{
    // The zone JP is passed below, so the Proxy selector's default moves from auto to JP.
    std::string expected = replaced(kFixture, R"("default":"auto")", R"("default":"JP")");
    // The global flag is false, so DomesticSplit gets direct-out instead of the Proxy that the
    // fixture carries.
    expected = replaced(expected, R"("outbounds":["Proxy","direct-out"],"default":"Proxy")",
                        R"("outbounds":["Proxy","direct-out"],"default":"direct-out")");
    // The type is changed in place, the three download fields go, and the path is added at the
    // end. The path is relative and starts with rules/, whatever the real directory is called.
    expected = replaced(
        expected,
        R"("type":"remote","format":"binary","url":"https://rules.example/geoip-cn.srs?token=abc","download_detour":"direct-out","update_interval":"1d")",
        R"("type":"local","format":"binary","path":"rules/geoip-cn.srs")");
    // Opened before the preparation, so the check at the end covers all of it: a successful run
    // leaves no log record.
    LogCapture log;
    EXPECT_EQ(decodeText(prepare(kFixture, false, QStringLiteral("JP"))), expected);
    EXPECT_EQ(readFile(rules.filePath("geoip-cn.srs")), assets["geoip-cn.srs"]);
    // The query is dropped for the file name but kept in the remembered URL, since the later
    // download needs the full link.
    EXPECT_EQ(ConfigHelper::instance().currentRuleSetUrls().url("geoip-cn.srs"), "https://rules.example/geoip-cn.srs?token=abc");
    // The URLs are stored apart from the prepared text, so the test waits for them. The ASSERT
    // also protects the dereference that follows.
    ASSERT_TRUE(test::waitUntil([&] { return storedUrls().has_value(); }));
    EXPECT_EQ(*storedUrls(), R"({"geoip-cn.srs":"https://rules.example/geoip-cn.srs?token=abc"})");
    EXPECT_TRUE(log.records().empty());

    // Without any written field the text comes back as it went in.
    const std::string plain = R"({"zeta":1,"alpha":[1.5,2.0,{"b":"ü","a":null}]})";
    EXPECT_EQ(decodeText(prepare(plain)), plain);
}

// Calls the selector step alone, without rule sets or ordering. Entries are checked by index: 0
// and 1 have no default yet, 2 has the right tag but the wrong type, and 3 repeats a tag with a
// default that must be overwritten.
TEST_F(ConfigHelperTest, RouteSelectorWrites)
{
    const std::string config = R"({"outbounds":[{"tag":"Proxy","type":"selector","outbounds":["auto"]},)"
                               R"({"tag":"DomesticSplit","type":"selector","outbounds":["Proxy","direct-out"]},)"
                               R"({"tag":"Proxy","type":"urltest","outbounds":["auto"]},)"
                               R"({"tag":"DomesticSplit","type":"selector","default":"x"}]})";
    struct Case {
        bool global;
        std::optional<QString> zone;
        std::string proxy;
        std::string split;
    };
    // The flag decides only the split and the zone decides only the proxy. With true and JP the
    // defaults become Proxy and JP; with true and no zone they become Proxy and auto. An empty
    // zone string counts as no zone.
    const Case cases[] = {
        {false, std::nullopt, "auto", "direct-out"},
        {false, QString(), "auto", "direct-out"},
        {true, QStringLiteral("JP"), "JP", "Proxy"},
        {true, std::nullopt, "auto", "Proxy"},
    };
    for (const Case &c : cases) {
        const Json out = decodeTunnelConfig(ConfigHelper::applyRouteSelectors(encode(config), c.global, c.zone));
        EXPECT_EQ(out["outbounds"][0]["default"], c.proxy);
        EXPECT_EQ(out["outbounds"][1]["default"], c.split);
        EXPECT_FALSE(out["outbounds"][2].contains("default")) << "a Proxy that is no selector is left alone";
        EXPECT_EQ(out["outbounds"][3]["default"], c.split) << "every matching entry";
    }

    // Where the step cannot apply, its input comes back as it was, white space and all.
    for (const std::string bad : {R"({"outbounds":{"tag":"Proxy"}} )",
                                  R"({"outbounds":[{"tag":"Proxy","type":"selector"},"x"]} )", R"( {"outbounds":[]} )"}) {
        const QString in = encode(bad);
        const QString out = ConfigHelper::applyRouteSelectors(in, true, QStringLiteral("JP"));
        // Only the third input contains an empty list. It is a valid configuration with nothing to
        // select, so it is written out again without its white space and differs from the input.
        // The other two have an object for a list or a bare string among the entries, and the
        // whole step is given up, even though the second also holds a Proxy selector.
        EXPECT_EQ(out == in, bad.find("[]") == std::string::npos) << bad;
    }
    // A configuration with no outbounds at all is still decoded and written again, which is why
    // its white space disappears.
    EXPECT_EQ(decodeText(ConfigHelper::applyRouteSelectors(encode(R"( {"a": 1} )"), true, std::nullopt)), R"({"a":1})");
}

TEST(RuleSetFileName, FromTheLastEncodedSegment)
{
    // The segment is split off while still encoded and checked after decoding. So a%2Fb.srs is one
    // segment whose decoded name holds a slash and is refused, and %2E%2E.srs decodes to a name
    // with two dots in a row and is refused too. The ending must be .srs in lower case, and a
    // query or fragment never takes part.
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"https://r.example/rules/geoip-cn.srs", QStringLiteral("geoip-cn.srs")},
        {"https://r.example/geoip-cn.srs?token=a/b.srs#x", QStringLiteral("geoip-cn.srs")},
        {"https://r.example/geo%20ip.srs", QStringLiteral("geo ip.srs")},
        {"https://r.example/GEOIP.SRS", std::nullopt},
        {"https://r.example/a%2Fb.srs", std::nullopt},
        {"https://r.example/a%5Cb.srs", std::nullopt},
        {"https://r.example/%2E%2E.srs", std::nullopt},
        {"https://r.example/x..y.srs", std::nullopt},
        {"https://r.example/rules/", std::nullopt},
        {"https://r.example", std::nullopt},
        {"https://r.example/srs", std::nullopt},
        {"https://r.example/a.srs.gz", std::nullopt},
        {"http://[::1/a.srs", std::nullopt},
        {"", std::nullopt},
        // Control characters never reach a file name.
        {"https://r.example/geo%0Aip.srs", std::nullopt},
        {"https://r.example/geo%00.srs", std::nullopt},
        {"https://r.example/geo%1B%5B2J.srs", std::nullopt},
        {"https://r.example/geo%7F.srs", std::nullopt},
        {"https://r.example/geo%C2%85.srs", std::nullopt},
        {"https://r.example/g%C3%A9o.srs", QString::fromUtf8("g\u00e9o.srs")},
    };
    for (const auto &[url, name] : cases)
        EXPECT_EQ(RuleSetHelper::ruleSetFileName(Json{{"url", url}}), name) << url;
    // A URL that is not a string, or is absent, gives no name and does not throw, so one odd entry
    // cannot stop the others.
    EXPECT_FALSE(RuleSetHelper::ruleSetFileName(Json{{"url", 7}}));
    EXPECT_FALSE(RuleSetHelper::ruleSetFileName(Json{{"tag", "x"}}));
}

TEST(RuleSetFiles, HeaderRule)
{
    EXPECT_TRUE(hasRuleSetHeader("SRS\x01"));
    // The length is given because a plain C string would end at the zero byte and leave only three
    // bytes. The fourth byte has to exist, but it may be zero.
    EXPECT_TRUE(hasRuleSetHeader(QByteArray("SRS\0", 4)));
    // Three bytes are one too few, the letters are case-sensitive, and the mark must stand at the
    // very start.
    for (const char *bad : {"SRS", "SR", "", "srs\x01", "<html>SRS"})
        EXPECT_FALSE(hasRuleSetHeader(bad)) << bad;
    EXPECT_FALSE(isLocalRuleSetFile(QStringLiteral("/nonexistent/x.srs")));

    // The app's own bundled sets pass the rule.
    for (const char *name : {"geoip-cn.srs", "geosite-cn.srs"})
        EXPECT_TRUE(hasRuleSetHeader(RuleSetHelper::bundledRuleSet(QString::fromLatin1(name)))) << name;
    // An unknown name gives empty bytes and no error. Empty bytes fail the header rule, so callers
    // need no separate case for it.
    EXPECT_TRUE(RuleSetHelper::bundledRuleSet(QStringLiteral("none.srs")).isEmpty());
}

TEST(RuleSetFiles, FailedReplaceLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.srs"));
    ASSERT_TRUE(test::writeFile(path, "SRS\x01old"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("a.srs.new"))); // the temporary name is taken
    // The suffix is added to the path, which gives a.srs.new. A directory already has that name,
    // so the new content cannot be written there, and the target must not have been touched by
    // then.
    EXPECT_FALSE(replaceFileThroughTemp(path, QStringLiteral(".new"), "SRS\x01new"));
    EXPECT_EQ(test::readFile(path), "SRS\x01old");
    // The same replacement with a free temporary name works, which shows that the taken name
    // caused the refusal above.
    EXPECT_TRUE(replaceFileThroughTemp(path, QStringLiteral(".seed"), "SRS\x01new"));
    EXPECT_EQ(test::readFile(path), "SRS\x01new");
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".seed")));
}

TEST_F(ConfigHelperTest, RemoteRuleSetsRewrittenWhereALocalFileIsValid)
{
    ASSERT_TRUE(writeFile(rules.filePath("short.srs"), "SRS"));                // too short: the asset replaces it
    ASSERT_TRUE(writeFile(rules.filePath("bad.srs"), "<html>not a rule set")); // invalid, nothing bundled: stays
    ASSERT_TRUE(writeFile(rules.filePath("kept.srs"), "SRS\x02local"));        // valid already: not seeded over
    // Differs from the local file, so seeding over a valid file would show in the content check
    // below.
    assets["kept.srs"] = "SRS\x01bundled";
    // The tags a to k sit at indexes 0 to 10 and the bare text at 11. Each entry meets one
    // condition: a query, an upper-case ending, an encoded slash, no file name, a repeated name, a
    // replaced file, an invalid file, an empty asset, no asset, an entry that is already local,
    // and a valid file.
    const std::string config =
        R"({"outbounds":[],"route":{"rule_set":[)"
        R"({"tag":"a","type":"remote","url":"https://r.example/geoip-cn.srs?v=1","download_detour":"d","update_interval":"1d","format":"binary"},)"
        R"({"tag":"b","type":"remote","url":"https://r.example/GEOSITE.SRS"},)"
        R"({"tag":"c","type":"remote","url":"https://r.example/x%2Fgeoip-cn.srs"},)"
        R"({"tag":"d","type":"remote","url":"https://r.example/rules/"},)"
        R"({"tag":"e","type":"remote","url":"https://mirror.example/geoip-cn.srs"},)"
        R"({"tag":"f","type":"remote","url":"https://r.example/short.srs"},)"
        R"({"tag":"g","type":"remote","url":"https://r.example/bad.srs"},)"
        R"({"tag":"h","type":"remote","url":"https://r.example/empty.srs"},)"
        R"({"tag":"i","type":"remote","url":"https://r.example/missing.srs"},)"
        R"({"tag":"j","type":"local","path":"rules/kept.srs","url":"https://r.example/kept.srs"},)"
        R"({"tag":"k","type":"remote","url":"https://r.example/kept.srs"},"text"]}})";
    const Json out = decodeTunnelConfig(prepare(config));
    const Json &sets = out["route"]["rule_set"];
    const auto local = [](const char *tag, const char *name) {
        return Json{{"tag", tag}, {"type", "local"}, {"path", std::string("rules/") + name}};
    };
    // Compared as text to pin the field order as well: the type keeps its place, the download
    // fields are gone and the path comes last.
    EXPECT_EQ(writeJson(sets[0]), R"({"tag":"a","type":"local","format":"binary","path":"rules/geoip-cn.srs"})");
    // These stay remote for different reasons: 1, 2 and 3 give no usable file name, while 6, 7 and
    // 8 have a name but neither a valid file nor a usable bundled set.
    for (int i : {1, 2, 3, 6, 7, 8})
        EXPECT_EQ(sets[i]["type"], "remote") << sets[i]["tag"];
    EXPECT_EQ(sets[4], local("e", "geoip-cn.srs")) << "duplicates share the one file";
    EXPECT_EQ(sets[5], local("f", "short.srs"));
    EXPECT_EQ(sets[9]["url"], "https://r.example/kept.srs") << "local entries are not touched";
    EXPECT_EQ(sets[10], local("k", "kept.srs"));
    EXPECT_EQ(sets[11], "text");

    EXPECT_EQ(readFile(rules.filePath("short.srs")), assets["short.srs"]);
    EXPECT_EQ(readFile(rules.filePath("bad.srs")), "<html>not a rule set");
    EXPECT_EQ(readFile(rules.filePath("kept.srs")), "SRS\x02local");
    // Writing the empty asset would leave a file that fails the header rule, so no file may
    // appear.
    EXPECT_FALSE(QFile::exists(rules.filePath("empty.srs")));
    // Seeding goes through a temporary name, and none of those may stay behind.
    EXPECT_EQ(QDir(rules.path()).entryList(QDir::Files).filter(QStringLiteral(".seed")), QStringList());

    const auto &urls = ConfigHelper::instance().currentRuleSetUrls();
    EXPECT_EQ(urls.url("geoip-cn.srs"), "https://mirror.example/geoip-cn.srs") << "the later URL wins";
    EXPECT_EQ(urls.entries().front().first, "geoip-cn.srs") << "and keeps the first place";
    EXPECT_EQ(urls.url("kept.srs"), "https://r.example/kept.srs") << "local entries with a URL count";
    // The names are geoip-cn, short, bad, empty, missing and kept. Entries that stayed remote
    // count as well, since their URLs are what a later download works from; repeated names count
    // once.
    EXPECT_EQ(urls.size(), 6u);
}

TEST_F(ConfigHelperTest, SeedsEachBundledSetOnceAcrossPreparations)
{
    const std::string config = R"({"route":{"rule_set":[{"type":"remote","url":"https://r.example/geoip-cn.srs"}]}})";
    // Both preparations are started before either is awaited. QCoro tasks begin running when they
    // are called, so the second one can meet the first one's seeding.
    auto first = ConfigHelper::instance().prepareConnectionConfig(encode(config), false, std::nullopt);
    auto second = ConfigHelper::instance().prepareConnectionConfig(encode(config), true, std::nullopt);
    const QString a = awaitTask(std::move(first));
    const QString b = awaitTask(std::move(second));
    // The global flag differs between the two, but this configuration has no outbounds, so there
    // is no selector for it to change.
    EXPECT_EQ(a, b);
    EXPECT_EQ(decodeTunnelConfig(a)["route"]["rule_set"][0]["type"], "local");
    // One load serves both preparations.
    EXPECT_EQ(assetLoads["geoip-cn.srs"], 1);
}

TEST_F(ConfigHelperTest, WithoutRulesDirectoryEntriesStayRemoteAndUrlsPersist)
{
    // The asset for geoip-cn.srs is still available, but with no directory there is nowhere to put
    // it, so the entry has to stay remote.
    useRulesDirectory(std::nullopt);
    prefs->setString(ConfigHelper::urlsKey, R"({"old.srs":"https://r.example/old.srs"})");
    const std::string config = R"({"route":{"rule_set":[{"type":"remote","url":"https://r.example/geoip-cn.srs"}]}})";
    EXPECT_EQ(decodeText(prepare(config)), config);
    // A value is stored from the start, so the wait is for a change and not for presence.
    ASSERT_TRUE(test::waitUntil([&] { return storedUrls() != R"({"old.srs":"https://r.example/old.srs"})"; }));
    // The new map replaces the stored one; old.srs is not merged into it.
    EXPECT_EQ(*storedUrls(), R"({"geoip-cn.srs":"https://r.example/geoip-cn.srs"})");

    // An empty map leaves the stored one.
    EXPECT_EQ(decodeText(prepare(R"({"route":{"rule_set":[]}})")), R"({"route":{"rule_set":[]}})");
    EXPECT_EQ(*storedUrls(), R"({"geoip-cn.srs":"https://r.example/geoip-cn.srs"})");
    // Memory follows the latest configuration and becomes empty, while the stored copy keeps the
    // last map that had entries.
    EXPECT_TRUE(ConfigHelper::instance().currentRuleSetUrls().isEmpty());
}

// The links come from the account's configuration (they may carry its token): a change of account
// forgets them and their kept copy, so the next account's refresh never downloads with them.
TEST_F(ConfigHelperTest, AChangeOfAccountForgetsTheRuleSetLinks)
{
    // The second round also shows that the same links are kept again after the first wipe, so
    // forgetting does not block later preparations.
    for (const bool signIn : {false, true}) {
        SCOPED_TRACE(signIn ? "a sign-in as another account" : "a sign-out");
        prepare(kFixture);
        // The stored copy must exist before the wipe, otherwise its absence afterwards would prove
        // nothing.
        ASSERT_TRUE(test::waitUntil([&] { return storedUrls().has_value(); }));
        AccountState::wipeAll(signIn);
        // Memory is already empty when wipeAll returns, whereas the removal from the store may
        // still be under way and is waited for.
        EXPECT_TRUE(ConfigHelper::instance().currentRuleSetUrls().isEmpty());
        EXPECT_TRUE(test::waitUntil([&] { return !storedUrls().has_value(); })) << qPrintable(storedUrls().value_or(""));
    }
    // The next account's own configuration is kept again.
    const std::string next = R"({"route":{"rule_set":[{"type":"remote","url":"https://r.example/next.srs"}]}})";
    prepare(next);
    ASSERT_TRUE(test::waitUntil([&] { return storedUrls().has_value(); }));
    EXPECT_EQ(*storedUrls(), R"({"next.srs":"https://r.example/next.srs"})");
}

TEST_F(ConfigHelperTest, BadInputPassesUnchangedAndLogsNoContent)
{
    // The brackets balance, so both deep texts are well-formed JSON and only their depth can be
    // the reason to refuse them. The object form nests two levels per round, 20000 in all, and it
    // starts as an object, so it is not turned away just for having an array as its root.
    std::string deep(10000, '[');
    deep += std::string(10000, ']');
    std::string deepObject;
    for (int i = 0; i < 10000; ++i)
        deepObject += R"({"rules":[)";
    for (int i = 0; i < 10000; ++i)
        deepObject += "]}";
    // In order: text that is not base64, base64 followed by a foreign character, bytes that are
    // not UTF-8, an array as the root, an object cut short, the two deep texts and a null string.
    const QString cases[] = {
        QStringLiteral("not base64: hunter2-secret!"),
        QStringLiteral("aHVudGVyMi1zZWNyZXQ=\u00e9"),
        QString::fromLatin1(QByteArray("{\"password\":\"hunter2-secret\",\"x\":\"\xff\"}").toBase64()),
        encode(R"([{"password":"hunter2-secret"}])"),
        encode(R"({"password":"hunter2-secret",)"),
        encode(deep),
        encode(deepObject),
        QString(),
    };
    for (const QString &in : cases) {
        LogCapture log;
        EXPECT_EQ(awaitTask(ConfigHelper::instance().prepareConnectionConfig(in, true, QStringLiteral("JP"))), in);
        EXPECT_EQ(awaitTask(ConfigHelper::instance().applyLocalRuleSets(in)), in);
        EXPECT_EQ(ConfigHelper::applyRouteSelectors(in, true, std::nullopt), in);
        // Three calls are made but only two records are expected: the preparation and the rule-set
        // step log one each, and the selector step passes its input through silently.
        ASSERT_EQ(log.records().size(), 2u);
        for (const auto &record : log.records()) {
            EXPECT_TRUE(record.message.startsWith(QStringLiteral("ConfigHelper: local rule-set rewrite skipped: ")));
            // An error text that quotes its input would carry the password into the log, so the
            // reason must be given without any of the content.
            EXPECT_FALSE(record.message.contains(QStringLiteral("hunter2"))) << record.message.toStdString();
        }
    }
}

// ---- the ordering hook ----

class FakeOrdering : public NodeOrdering {
public:
    // Must be set before the first call, since calling an empty std::function throws. It may throw
    // itself, which is how the failure case is played.
    std::function<std::optional<Json>(const Json &)> answer;
    std::optional<QString> seenZone;
    std::string seenProxyDefault;
    int calls = 0;

    // Everything is recorded before the answer runs, so a call that throws is still counted. A
    // null pointer means that there is no configuration. Otherwise the first outbound must have a
    // default, which holds here because the test puts a Proxy selector first and the selector step
    // has already written to it.
    QCoro::Task<std::optional<Json>> orderNodes(std::shared_ptr<const Json> config, std::optional<QString> zone) override
    {
        ++calls;
        seenZone = zone;
        seenProxyDefault = config ? (*config)["outbounds"][0]["default"].get<std::string>() : "<no config>";
        std::optional<Json> out = answer(config ? *config : Json());
        co_return out;
    }
};

TEST_F(ConfigHelperTest, OrderingHookIsGuarded)
{
    const std::string config = R"({"outbounds":[{"tag":"Proxy","type":"selector","outbounds":["a","b"]},)"
                               R"({"tag":"a","type":"direct"},{"tag":"b","type":"direct"}]})";
    auto ordering = std::make_shared<FakeOrdering>();
    // The test keeps its own pointer so that it can change the answer and read the records between
    // preparations.
    ConfigHelper::instance().setNodeOrdering(ordering);

    ordering->answer = [](const Json &in) {
        Json out = in;
        out["outbounds"][0]["outbounds"] = {"b", "a"};
        return std::optional<Json>(out);
    };
    Json out = decodeTunnelConfig(prepare(config, false, QStringLiteral("JP")));
    EXPECT_EQ(out["outbounds"][0]["outbounds"], Json({"b", "a"}));
    EXPECT_EQ(ordering->seenZone, QStringLiteral("JP"));
    EXPECT_EQ(ordering->seenProxyDefault, "JP") << "ordering sees the selectors already written";

    // An empty zone reaches the hook as no zone, so an ordering has only one such case to handle.
    prepare(config, false, QString());
    EXPECT_EQ(ordering->seenZone, std::nullopt);

    // Returning nothing means to keep the configuration as it is.
    ordering->answer = [](const Json &) -> std::optional<Json> { return std::nullopt; };
    EXPECT_EQ(decodeTunnelConfig(prepare(config))["outbounds"][0]["outbounds"], Json({"a", "b"}));

    // The exception text holds a word that must not reach the log.
    ordering->answer = [](const Json &) -> std::optional<Json> { throw std::runtime_error("probe of hunter2 failed"); };
    LogCapture log;
    out = decodeTunnelConfig(prepare(config));
    EXPECT_EQ(out["outbounds"][0]["outbounds"], Json({"a", "b"}));
    // A failed ordering costs only the ordering: the selector default written before it remains.
    EXPECT_EQ(out["outbounds"][0]["default"], "auto");
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_TRUE(log.records()[0].message.startsWith(QStringLiteral("NodeSelection: ")));
    EXPECT_FALSE(log.contains(QStringLiteral("hunter2")));
    // One call each for the JP zone, the empty zone, the empty answer and the exception.
    EXPECT_EQ(ordering->calls, 4);

    // Text that does not decode still reaches node selection, as no configuration, and passes.
    ordering->answer = [](const Json &) -> std::optional<Json> { return Json::object(); };
    EXPECT_EQ(awaitTask(ConfigHelper::instance().prepareConnectionConfig(QStringLiteral("@@"), true, std::nullopt)),
              QStringLiteral("@@"));
    EXPECT_EQ(ordering->seenProxyDefault, "<no config>");
    EXPECT_EQ(ordering->calls, 5);
}

} // namespace
} // namespace tv
