// The window title follows the language: one "setTitle" per change of the app name.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "testkit/fake_host.h"
#include "l10n/localization_scope.h"
#include "root/window_title_keeper.h"
#include "testkit/process_state.h"
#include "testkit/test_async.h"

using namespace tv;

namespace {

// Five passes, because handling one event may post another that only a later pass picks up.
// processEvents() returns once nothing is pending and does not wait for timers still to expire.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Lists the titles in the order the host recorded them, so a comparison checks both count and
// order. A call whose argument is not a JSON string makes get throw.
QStringList sentTitles(const test::FakeHost &host)
{
    QStringList titles;
    for (const MethodCall &call : host.calls(WindowTitleKeeper::channelName, "setTitle"))
        titles << QString::fromStdString(call.arguments.get<std::string>());
    return titles;
}

class TitleKeeper : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Localization::instance() is shared by the whole process, so state is reset on both sides
        // of each test.
        test::resetProcessState();
        host.answer(WindowTitleKeeper::channelName, "setTitle", nullptr);
    }
    void TearDown() override { test::resetProcessState(); }
    test::FakeHost host;
};

TEST_F(TitleKeeper, SendsOncePerChangeOfLanguage)
{
    WindowTitleKeeper keeper;
    keeper.refreshTitle(); // as on first insertion
    settle();
    EXPECT_EQ(sentTitles(host), QStringList{"Tarnvale"});

    Localization::instance()->setLocaleCode("ja");
    settle();
    keeper.refreshTitle(); // a rebuild without a change of language
    settle();
    Localization::instance()->setLocaleCode("en");
    settle();
    // Two refreshes and two language changes give three titles: the refresh under "ja" repeats the
    // title already sent and adds none.
    EXPECT_EQ(sentTitles(host), (QStringList{"Tarnvale", "ターンベール", "Tarnvale"}));
}

TEST_F(TitleKeeper, TwoChangesInOneTurnSendOnlyTheLater)
{
    WindowTitleKeeper keeper;
    keeper.refreshTitle(); // as on first insertion
    settle();
    // Drops the opening title, so the list below holds only what the two changes send.
    host.clearCalls();
    Localization::instance()->setLocaleCode("ru");
    // No settle() between the two calls, so both fall in the same turn and the "ru" title is never
    // sent.
    Localization::instance()->setLocaleCode("zh");
    settle();
    EXPECT_EQ(sentTitles(host), QStringList{"塔恩維爾"});
}

TEST_F(TitleKeeper, HostWithoutBrandingChannelRaisesNothing)
{
    host.removeChannel(WindowTitleKeeper::channelName);
    WindowTitleKeeper keeper;
    keeper.refreshTitle(); // as on first insertion
    Localization::instance()->setLocaleCode("ja");
    settle();
    // The keeper still records the new title when the host has no channel to receive it.
    EXPECT_EQ(keeper.lastTitle(), "ターンベール");
    EXPECT_TRUE(sentTitles(host).isEmpty());
}

} // namespace
