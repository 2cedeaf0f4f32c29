#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"

using namespace tv;

TEST(DevLog, InnermostCaptureTakesTheLineAndNamedLinesAreBracketed)
{
    LogCapture outer;
    devLog(QStringLiteral("plain line"));
    {
        LogCapture inner;
        devLog(QStringLiteral("+12 ms  main()"), QStringLiteral("StartupTrace"));
        ASSERT_EQ(inner.records().size(), 1u);
        EXPECT_EQ(inner.records()[0].name, "StartupTrace");
        EXPECT_EQ(inner.messages("StartupTrace"), std::vector<QString>{"+12 ms  main()"});
        EXPECT_TRUE(inner.contains("[StartupTrace] +12 ms"));
        EXPECT_TRUE(inner.messages("Other").empty());
    }
    devLog(QStringLiteral("after inner"));
    ASSERT_EQ(outer.records().size(), 2u);
    EXPECT_EQ(outer.records()[0].message, "plain line");
    EXPECT_TRUE(outer.records()[0].name.isEmpty());
    EXPECT_EQ(outer.records()[1].message, "after inner");
    EXPECT_FALSE(outer.contains("main()"));

    // A line from another thread reaches stderr but no capture of this thread.
    std::thread([] { devLog(QStringLiteral("from a worker")); }).join();
    EXPECT_FALSE(outer.contains("from a worker"));
    outer.clear();
    EXPECT_TRUE(outer.records().empty());
}
