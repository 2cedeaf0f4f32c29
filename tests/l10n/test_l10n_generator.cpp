// The text generator on small fixtures: what it refuses always, what only in strict mode, and
// the report of missing texts.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// `zh_SG zh` makes zh the parent that zh_SG falls back to. The two plurals differ in their rule
// for {n}: a `unit` form must not contain it, while the `one` and `other` forms of a `counted`
// plural need it.
const char *kMembers = R"J(# fixture
locale en
locale de
locale zh
locale zh_SG zh
text greeting
contact reachUs
plural dayUnit unit
plural serversLeft counted
format promo code:text percent:int
)J";

// The forms "=0" and "=1" stand for one exact number, so they may leave out {n}.
const char *kEnglish = R"J({
  "greeting": "Hello",
  "reachUs": "Write to: ",
  "dayUnit": {"one": "day", "other": "days"},
  "serversLeft": {"=0": "No servers", "=1": "One server", "other": "{n} servers"},
  "promo": "Applied {code} ({percent}% off)"
})J";

// A plural with nothing but `other` is complete.
const char *kChinese = R"J({
  "greeting": "你好", "reachUs": "聯絡：", "dayUnit": {"other": "天"},
  "serversLeft": {"other": "{n}個伺服器"}, "promo": "已套用 {code}（{percent}% 折扣）"
})J";

// German lacks the plain text "greeting" only.
const char *kGermanMissingPlain = R"J({
  "reachUs": "Schreiben Sie an: ", "dayUnit": {"other": "Tage"},
  "serversLeft": {"=0": "Keine Server", "other": "{n} Server"}, "promo": "{code} angewendet ({percent}% Rabatt)"
})J";

// An exit code of -1 stands for a run that did not start, did not finish in time or crashed.
struct GenRun {
    int exitCode = -1;
    QString output; // stdout and stderr
    QString report;
};

class L10nGenerator : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Opening for writing truncates, so a test can replace one file of the fixture by writing it
    // again. A failed ASSERT leaves this function but not the test that called it.
    void write(const QString &name, const QByteArray &content)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // The German texts are the one part that varies; the other locales are valid, so a failure can
    // be traced to the German file.
    void writeFixture(const QByteArray &german)
    {
        write("members.def", kMembers);
        write("en.json", kEnglish);
        write("de.json", german);
        write("zh.json", kChinese);
        // A single text of its own; the rest has to come from the parent zh.
        write("zh_SG.json", R"J({"greeting": "你好呀"})J");
    }

    // Inputs and outputs share the temporary directory, so a test can look for the generated files
    // there afterwards.
    GenRun run(bool strict)
    {
        QStringList args = {"--members", dir.filePath("members.def"), "--texts",  dir.path(),
                            "--header",  dir.filePath("out.h"),       "--source", dir.filePath("out.cpp"),
                            "--report",  dir.filePath("report.txt")};
        if (strict)
            args << "--strict";
        QProcess p;
        // Warnings and errors are matched in one text, whichever stream they were written to.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TARNVALE_L10N_GEN), args);
        GenRun r;
        // Also false when the program could not be started; the defaults then report a failed run
        // with no output.
        if (!p.waitForFinished(30000))
            return r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.output = QString::fromUtf8(p.readAll());
        // The report may be absent after a refused run; it then stays empty and the test decides
        // whether that matters.
        QFile report(dir.filePath("report.txt"));
        if (report.open(QIODevice::ReadOnly))
            r.report = QString::fromUtf8(report.readAll());
        return r;
    }

    QTemporaryDir dir;
};

TEST_F(L10nGenerator, StrictModeFailsOnAMissingTextAndNamesIt)
{
    writeFixture(kGermanMissingPlain);
    const GenRun r = run(true);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.output.contains("locale 'de' misses member 'greeting'")) << r.output.toStdString();
    // A strict failure must leave no source behind that a build could pick up.
    EXPECT_FALSE(QFile::exists(dir.filePath("out.cpp")));
}

TEST_F(L10nGenerator, WithoutStrictAMissingPlainTextIsReportedAndTheTablesAreWritten)
{
    writeFixture(kGermanMissingPlain);
    const GenRun r = run(false);
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    // The single text is "greeting". The German plural without "=1" is not counted as missing,
    // because `other` covers it.
    EXPECT_TRUE(r.output.contains("warning: 1 locales miss 1 plain texts")) << r.output.toStdString();
    EXPECT_TRUE(r.report.contains("de: 1 missing\n  greeting\n")) << r.report.toStdString();
    EXPECT_TRUE(r.report.contains("zh_SG: 0 missing")); // its parent zh carries the rest
    QFile source(dir.filePath("out.cpp"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString code = QString::fromUtf8(source.readAll());
    EXPECT_TRUE(code.contains("\"你好呀\""));
    EXPECT_TRUE(code.contains("&kTable_zh, kTexts_zh_SG")); // zh_SG falls back to zh
}

TEST_F(L10nGenerator, BrokenTextsFailEvenWithoutStrict)
{
    // `german` is the whole German file, and `message` is the part of the output that must name
    // the fault.
    struct Case {
        const char *name;
        QByteArray german;
        const char *message;
    };
    // Valid fragments shared by the cases, so that what a case adds, changes or leaves out is the
    // one thing wrong with its file.
    const QByteArray rest = R"J("greeting": "Hallo", "reachUs": "An: ", "dayUnit": {"other": "Tage"})J";
    const QByteArray servers = R"J("serversLeft": {"other": "{n} Server"})J";
    const Case cases[] = {
        {"unknown member", "{" + rest + ", " + servers + R"J(, "promo": "{code} ({percent}%)", "farewell": "Tschüss"})J",
         "unknown member 'farewell'"},
        {"lost placeholder", "{" + rest + ", " + servers + R"J(, "promo": "{code} angewendet"})J",
         "member 'promo' loses the placeholder {percent}"},
        {"repeated placeholder", "{" + rest + ", " + servers + R"J(, "promo": "{code} {code} ({percent}%)"})J",
         "member 'promo' repeats the placeholder {code}"},
        {"reordered placeholders", "{" + rest + ", " + servers + R"J(, "promo": "{percent}% für {code}"})J",
         "member 'promo' reorders its placeholders"},
        {"unknown placeholder", "{" + rest + ", " + servers + R"J(, "promo": "{code} {n}% {percent}"})J",
         "member 'promo' has an unknown placeholder {n}"},
        {"counted form without the number",
         "{" + rest + R"J(, "serversLeft": {"one": "ein Server", "other": "{n} Server"}, "promo": "{code} ({percent}%)"})J",
         "member 'serversLeft[one]' loses the placeholder {n}"},
        {"unit word with a number",
         R"J({"greeting": "Hallo", "reachUs": "An: ", "dayUnit": {"other": "{n} Tage"}, )J" + servers
             + R"J(, "promo": "{code} ({percent}%)"})J",
         "member 'dayUnit[other]' has an unknown placeholder {n}"},
        {"plural without other", "{" + rest + R"J(, "serversLeft": {"=1": "ein Server"}, "promo": "{code} ({percent}%)"})J",
         "member 'serversLeft' has no 'other' form"},
        {"missing parametrised text", "{" + rest + ", " + servers + "}", "locale 'de' misses member 'promo'"},
        {"duplicate key", "{" + rest + ", " + servers + R"J(, "promo": "{code} ({percent}%)", "greeting": "Hi"})J",
         "key 'greeting' appears twice"},
        {"wrong kind", "{" + rest + ", " + servers + R"J(, "promo": 5})J", "member 'promo' must be a text"},
        {"malformed JSON", "{" + rest, "is not valid JSON"},
    };
    // Strict mode stays off, which shows that these faults are refused in either mode. The message
    // is checked as well as the exit code, since a run could fail for another reason.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFixture(c.german);
        const GenRun r = run(false);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.output.contains(QString::fromUtf8(c.message))) << r.output.toStdString();
    }
}

TEST_F(L10nGenerator, TheReferenceLocaleMustBeComplete)
{
    writeFixture(kGermanMissingPlain);
    // Replaces the complete English file with one that lacks "greeting". German lacks it too,
    // which is tolerated without strict mode, so the failure has to come from the reference
    // locale, and the message must name 'en'.
    write("en.json", R"J({"reachUs": "Write to: ", "dayUnit": {"other": "days"},
        "serversLeft": {"other": "{n} servers"}, "promo": "Applied {code} ({percent}% off)"})J");
    const GenRun r = run(false);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.output.contains("locale 'en' misses member 'greeting'")) << r.output.toStdString();
}

} // namespace
