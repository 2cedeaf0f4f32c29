// The service-log tail over a real file: reads of new bytes only, lines and characters cut
// between reads, a shrinking file, the kept-line limit, clearing and the export text.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "connection/channel/service_log_tail.h"
#include "core/clock.h"

namespace tv {
namespace {

// Runs the log tail over a real file in a temporary folder, with polling driven by a virtual
// clock. A test writes bytes with append() or rewrite(), then calls tick() to let one poll
// interval pass and the tail read them. SetUp installs the clock before start() is called, and
// TearDown removes it before the members are destroyed.
class LogTailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setInstance(&clock);
        path = dir.filePath("debug.log");
    }
    void TearDown() override { Clock::setInstance(nullptr); }
    void append(const QByteArray &bytes)
    {
        // Append mode creates the file if it is absent, so a test can start the tail first.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(bytes);
    }
    void rewrite(const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    void tick() { clock.advance(ServiceLogTail::kPollInterval); }

    VirtualClock clock;
    QTemporaryDir dir;
    QString path;
    ServiceLogTail tail;
};

TEST_F(LogTailTest, PollsNewBytesAndJoinsALineSplitAcrossReads)
{
    QSignalSpy changes(&tail, &ServiceLogTail::linesChanged);
    tail.start(path); // the file does not exist yet: nothing, no error
    EXPECT_TRUE(tail.lines().isEmpty());
    append("[10:00:00.000] [INFO] first\n[10:00:00.001] [INFO] sec");
    tick();
    // The unfinished "sec" is held back until its line break arrives.
    EXPECT_EQ(tail.lines(), QStringList{"[10:00:00.000] [INFO] first"});
    append("ond half\n");
    tick();
    EXPECT_EQ(tail.lines(), (QStringList{"[10:00:00.000] [INFO] first", "[10:00:00.001] [INFO] second half"}));
    EXPECT_EQ(changes.count(), 2);
    tick(); // nothing new
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(LogTailTest, AFileAwayForLongIsAwaitedByItsFolderAndPolledOnceItCame)
{
    tail.start(path);
    // After this many polls without a file the tail stops relying on polls and waits for the
    // folder to change.
    for (int i = 0; i < ServiceLogTail::kAbsentPollsBeforeWatch; ++i)
        tick();
    append("[10:00:00.000] [INFO] up\n");
    // No tick: the folder's change brings the first read.
    QElapsedTimer waited;
    waited.start();
    // The folder notice comes through the real event loop and not the virtual clock, so events are
    // processed for up to five real seconds.
    while (tail.lines().isEmpty() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(tail.lines(), QStringList{"[10:00:00.000] [INFO] up"});
    append("[10:00:01.000] [INFO] on\n");
    tick();
    EXPECT_EQ(tail.lines(), (QStringList{"[10:00:00.000] [INFO] up", "[10:00:01.000] [INFO] on"}));
}

TEST_F(LogTailTest, KeepsAMultiByteCharacterSplitAcrossReads)
{
    // The first character takes bytes 0 to 2 and the second bytes 3 to 5, so cuts 1 and 2 split
    // the first, and 4 and 5 the second.
    const QByteArray line = QStringLiteral("连接 ✓ ok\n").toUtf8(); // 3-byte characters
    tail.start(path);
    for (qsizetype cut : {1, 2, 4, 5}) { // inside the first, the second and the check mark
        SCOPED_TRACE(cut);
        append(line.left(cut));
        tick();
        append(line.mid(cut));
        tick();
        ASSERT_FALSE(tail.lines().isEmpty());
        EXPECT_EQ(tail.lines().last(), QStringLiteral("连接 ✓ ok"));
    }
    // One line for each cut: no half character was taken as a line of its own.
    EXPECT_EQ(tail.lines().size(), 4);
}

TEST_F(LogTailTest, BlankPiecesAreDroppedAndWhiteSpaceKept)
{
    QSignalSpy changes(&tail, &ServiceLogTail::linesChanged);
    tail.appendText(QStringLiteral("\n  \n\t\r\n"));
    EXPECT_EQ(changes.count(), 0);
    tail.appendText(QStringLiteral("  padded \r\n"));
    // Only the line feed ends a line; the carriage return stays as part of the text.
    EXPECT_EQ(tail.lines(), QStringList{"  padded \r"});
}

TEST_F(LogTailTest, ShrunkFileIsReadAgainFromTheStart)
{
    // The file is 4990 + 10 = 5000 bytes and the rewritten one 190 + 10 = 200. A size below the
    // read offset is what shows the shrink, and the old lines go with it.
    rewrite(QByteArray(4990, 'a') + "\nold line\n");
    tail.start(path);
    ASSERT_EQ(tail.lines().size(), 2);
    rewrite(QByteArray(190, 'b') + "\nnew line\n");
    tick();
    EXPECT_EQ(tail.lines(), (QStringList{QString(190, 'b'), "new line"}));
    EXPECT_EQ(tail.readOffset(), 200);
}

TEST_F(LogTailTest, KeepsTheNewestLinesOnly)
{
    QByteArray text;
    for (int i = 1; i <= 7005; ++i)
        text += "line " + QByteArray::number(i) + "\n";
    rewrite(text);
    tail.start(path);
    ASSERT_EQ(tail.lines().size(), 7000);
    // 7005 lines against a limit of 7000 drop the oldest five.
    EXPECT_EQ(tail.lines().first(), "line 6");
    EXPECT_EQ(tail.lines().last(), "line 7005");
}

TEST_F(LogTailTest, ClearEmptiesLinesAndFileAndReadsOnFromZero)
{
    // The last piece has no line break. If clear() kept it, the next line would read "thrfresh".
    append("one\ntwo\nthr");
    tail.start(path);
    tail.clear();
    EXPECT_TRUE(tail.lines().isEmpty());
    EXPECT_EQ(QFile(path).size(), 0);
    append("fresh\n");
    tick();
    EXPECT_EQ(tail.lines(), QStringList{"fresh"}); // the old unterminated tail is gone
}

TEST_F(LogTailTest, ExportHeaderAndNewestThousandLines)
{
    clock.setWallTime(Instant::fromMillisSinceEpoch(1767225600123, true));
    const QString when = Instant::fromMillisSinceEpoch(1767225600123, false).toIso8601String();

    EXPECT_EQ(tail.exportText(), "=== Service Logs ===\nExported at: " + when + "\nTotal entries: 0\n\n");

    QString text;
    for (int i = 1; i <= 1500; ++i)
        text += QStringLiteral("entry %1\n").arg(i);
    tail.appendText(text);
    const QStringList out = tail.exportText().split('\n');
    // The total counts all kept lines, though only the last 1000 are written: 1500 - 1000 = 500
    // are skipped, so entry 501 comes first.
    EXPECT_EQ(out[2], "Total entries: 1500");
    EXPECT_EQ(out[3], "(showing last 1000 of 1500 entries)");
    EXPECT_EQ(out[4], "");
    EXPECT_EQ(out[5], "entry 501");
    EXPECT_EQ(out[1004], "entry 1500");
    // Five header lines and 1000 entries fill indexes 0 to 1004, and the final break adds one
    // empty piece.
    EXPECT_EQ(out.size(), 1006); // the last line ends with a break
}

} // namespace
} // namespace tv
