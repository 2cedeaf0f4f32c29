/*
 * Checks where a developer log line ends up: in the innermost LogCapture of the writing thread and
 * on standard error, provided the line's category has its info level on. Filter rules are global
 * to the process, so tests that change them do so in a scope that clears them again. Captures are
 * per thread and nest, and a line is recorded by one of them only.
 */
#include <gtest/gtest.h>

#include <thread>

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include "core/log.h"
#include "foundation/log_categories.h"
#include "testkit/stderr_to_file.h"

using namespace tv;
using test::StderrToFile;

namespace {

// Filter rules for one scope; afterwards only the environment and configuration rules apply again.
class ScopedLogRules {
public:
    // setFilterRules replaces the whole earlier set instead of adding to it, so two of these
    // objects don't stack: the end of the inner one also clears the rules of the outer one.
    explicit ScopedLogRules(const QString &rules) { QLoggingCategory::setFilterRules(rules); }
    ~ScopedLogRules() { QLoggingCategory::setFilterRules(QString()); }
    ScopedLogRules(const ScopedLogRules &) = delete;
    ScopedLogRules &operator=(const ScopedLogRules &) = delete;
};

// A file that can't be opened reads as empty, the same as an empty file.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST(DevLog, InnermostCaptureTakesTheLineAndNamedLinesAreBracketed)
{
    LogCapture outer;
    devLog(lcCore(), QStringLiteral("plain line"));
    {
        LogCapture inner;
        devLog(lcCore(), QStringLiteral("+12 ms  main()"), QStringLiteral("StartupTrace"));
        // Fatal, because the next line indexes the first record.
        ASSERT_EQ(inner.records().size(), 1u);
        EXPECT_EQ(inner.records()[0].name, "StartupTrace");
        // messages() selects by name and gives the bare text, while contains() sees the line with
        // its bracketed name in front.
        EXPECT_EQ(inner.messages("StartupTrace"), std::vector<QString>{"+12 ms  main()"});
        EXPECT_TRUE(inner.contains("[StartupTrace] +12 ms"));
        EXPECT_TRUE(inner.messages("Other").empty());
    }
    devLog(lcCore(), QStringLiteral("after inner"));
    // Two, not three: the inner capture kept its line to itself, and the outer one took over again
    // when it ended.
    ASSERT_EQ(outer.records().size(), 2u);
    EXPECT_EQ(outer.records()[0].message, "plain line");
    EXPECT_TRUE(outer.records()[0].name.isEmpty());
    EXPECT_EQ(outer.records()[1].message, "after inner");
    EXPECT_FALSE(outer.contains("main()"));

    // A line from another thread reaches stderr but no capture of this thread.
    std::thread([] { devLog(lcCore(), QStringLiteral("from a worker")); }).join();
    // The thread has been joined, so its line is already written and a late arrival can't hide a
    // failure.
    EXPECT_FALSE(outer.contains("from a worker"));
    outer.clear();
    EXPECT_TRUE(outer.records().empty());
}

// QT_LOGGING_RULES and the rules files name these; renaming one silently breaks a user's rules.
TEST(DevLog, EveryAreaHasItsNamedCategoryOnByDefaultAndUnderTheTarnvaleWildcard)
{
    const std::vector<std::pair<const QLoggingCategory *, const char *>> categories = {
        {&lcCore(), "tarnvale.core"},
        {&lcStorage(), "tarnvale.storage"},
        {&lcBackend(), "tarnvale.backend"},
        {&lcSession(), "tarnvale.session"},
        {&lcPlans(), "tarnvale.plans"},
        {&lcShell(), "tarnvale.shell"},
        {&lcAccount(), "tarnvale.account"},
        {&lcCheckout(), "tarnvale.checkout"},
        {&lcNotices(), "tarnvale.notices"},
        {&lcPurchases(), "tarnvale.purchases"},
        {&lcSupport(), "tarnvale.support"},
        {&lcWallet(), "tarnvale.wallet"},
        {&lcConnection(), "tarnvale.connection"},
        {&lcPlatform(), "tarnvale.platform"},
    };
    for (const auto &[category, name] : categories) {
        SCOPED_TRACE(name);
        EXPECT_STREQ(category->categoryName(), name);
        EXPECT_TRUE(category->isDebugEnabled());
        EXPECT_TRUE(category->isInfoEnabled());
        EXPECT_TRUE(category->isWarningEnabled());
    }

    LogCapture capture;
    {
        // The last part of the pattern is the level and the rest is the category, so this turns
        // off info under the wildcard and leaves warnings on.
        const ScopedLogRules rules(QStringLiteral("tarnvale.*.info=false"));
        for (const auto &[category, name] : categories) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(category->isInfoEnabled());
            EXPECT_TRUE(category->isWarningEnabled());
            devLog(*category, QStringLiteral("silenced"));
        }
    }
    // None of the silenced lines was recorded. The count at the end of the test relies on this
    // empty start.
    EXPECT_TRUE(capture.records().empty());

    // A distribution's rules file that turns every debug level off leaves the developer log on.
    {
        const ScopedLogRules rules(QStringLiteral("*.debug=false"));
        for (const auto &[category, name] : categories)
            devLog(*category, QString::fromLatin1(name));
    }
    // One record for each category shows that devLog depends on the info level, not on debug.
    EXPECT_EQ(capture.records().size(), categories.size());
}

TEST(DevLog, LinesReachStandardErrorAsBeforeUnlessTheRulesSwitchTheirCategoryOff)
{
    QTemporaryDir dir;
    const QString errors = dir.filePath("stderr.txt");
    LogCapture capture;
    {
        // Declared before the redirection, so the rules are still in force until standard error
        // has been released.
        const ScopedLogRules rules(QStringLiteral("tarnvale.checkout.info=false"));
        StderrToFile redirect(errors);
        ASSERT_TRUE(redirect.redirected());
        devLog(lcSession(), QStringLiteral("kept plain"));
        // The category decides, not the text: a bracketed prefix inside the message is no name.
        devLog(lcCheckout(), QStringLiteral("[Payment] dropped"));
        devLog(lcStorage(), QStringLiteral("kept named"), QStringLiteral("Preferences"));
        devLog(lcCheckout(), QStringLiteral("dropped named"), QStringLiteral("Payment"));
    }
    // Read after the scope has closed. Unnamed lines appear as they are, named ones get the
    // bracketed prefix, and nothing from the checkout category is left.
    EXPECT_EQ(readAll(errors), QStringLiteral("kept plain\n[Preferences] kept named\n"));
    ASSERT_EQ(capture.records().size(), 2u);
    EXPECT_EQ(capture.records()[0].message, "kept plain");
    EXPECT_EQ(capture.messages("Preferences"), std::vector<QString>{"kept named"});
    EXPECT_FALSE(capture.contains("dropped"));

    // Once the rules are gone the category writes again.
    capture.clear();
    // Changing the rules updates categories that already exist, so the same object reports info as
    // on again.
    EXPECT_TRUE(lcCheckout().isInfoEnabled());
    devLog(lcCheckout(), QStringLiteral("[Payment] back"));
    EXPECT_TRUE(capture.contains("[Payment] back"));
}
