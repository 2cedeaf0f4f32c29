/*
 * Checks the file logger's text cleaning, its log file and the in-memory ring that a relay reads
 * by cursor. The logger is reached through static calls and its state outlives a test, so the
 * fixture resets it before and after each one and points it at a fresh temporary folder. A logged
 * line is cleaned, stamped with time and level, appended to debug.log and, once the relay is
 * enabled, also put in the ring. Tests that look at the ring therefore enable the relay before
 * logging the lines they expect there.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "file_logger.h"

using kelvarn::FileLogger;

namespace {

class FileLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path is captured by value, so the callback left with the logger holds no reference
        // to this fixture.
        const QString path = m_dir.path();
        FileLogger::resetForTests([path] { return std::optional<QString>(path); });
    }
    void TearDown() override { FileLogger::resetForTests(); }

    QString logPath() const { return m_dir.filePath("debug.log"); }
    QStringList fileLines() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Every log line ends in a newline, so a plain split would add an empty last element and
        // throw off the line counts.
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST(FileLoggerClean, RemovesTagsAndFoldsWhiteSpace)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"[PacketTunnelProvider] startTunnel called", "startTunnel called"},
        {"\x1b[31mred\x1b[0m [1234] one\ntwo\r\n  three", "red one two three"},
        {"[38;5;208mtext [2m dim", "text dim"},
        {"a [x] b [y] c", "a b c"},
        {"unclosed [bracket", "unclosed [bracket"},
        {"[only]", ""},
        // White space as Unicode has it: line and paragraph separators, no-break and wide
        // spaces fold into one blank, and at the ends they go.
        {"one\u2028two\u2029three", "one two three"},
        {"\u00a0a\u00a0\u00a0b\u3000c\u2009d\u00a0", "a b c d"},
        // A bracket does not reach over a line terminator of any kind; a Unicode digit is one.
        {"[a\u2028b] c", "[a b] c"},
        {"[a\u0085b] c", "[a\u0085b] c"},
        {"[\u0663\u0664m x [\u0661\u0662\u0663\u0664]y", "x y"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileLogger::clean(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(FileLoggerTest, LineFormatInFileAndRing)
{
    FileLogger::setRelayEnabled(true);
    FileLogger::log("I", "[PacketTunnelProvider] startTunnel called");
    FileLogger::log("E", "[x]");

    static const QRegularExpression shape(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] \[I\] startTunnel called\z)");
    // The first line of a process names the bundle's version.
    const QStringList lines = fileLines();
    // Two calls give three lines because the version line comes first. "[x]" cleans to nothing but
    // still gets its line, which ends in the blank after the level.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains("] [I] App version: ")) << lines[0].toStdString();
    EXPECT_TRUE(shape.match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith("] [E] ")) << lines[2].toStdString();

    const auto relay = FileLogger::relaySince(0);
    EXPECT_EQ(relay.next, 3);
    ASSERT_EQ(relay.lines.size(), 3u);
    EXPECT_EQ(QString::fromStdString(relay.lines[1]), lines[1]);
}

TEST_F(FileLoggerTest, ResetsOnlyAFileAboveOneMebibyte)
{
    for (qint64 size : {FileLogger::kResetSize, FileLogger::kResetSize + 1}) {
        const QString path = logPath();
        // The reset must precede each round, so that the log call below is the logger's first and
        // meets a file that already has the size under test.
        FileLogger::resetForTests([dir = m_dir.path()] { return std::optional<QString>(dir); });
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(size, 'x'));
        file.close();

        FileLogger::log("I", "first");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        const bool kept = bytes.startsWith(QByteArray(size, 'x'));
        EXPECT_EQ(kept, size == FileLogger::kResetSize) << size;
        EXPECT_TRUE(bytes.endsWith("] [I] first\n")) << size;
        if (!kept) {
            // This holds only while the logger's own lines, the version line included, contain no
            // letter x.
            EXPECT_FALSE(bytes.contains('x')) << size;
        }
    }
}

TEST_F(FileLoggerTest, RingKeepsTheLast3000LinesForEveryCursor)
{
    EXPECT_EQ(FileLogger::relaySince(0).next, 0);
    // This call also uses up the version line while the relay is off. Otherwise that line would
    // enter the ring and shift every position below by one.
    FileLogger::log("I", "before the relay");
    EXPECT_TRUE(FileLogger::relaySince(0).lines.empty());

    FileLogger::setRelayEnabled(true);
    for (int i = 0; i < 3001; ++i)
        FileLogger::log("I", QString::number(i));

    const struct {
        std::int64_t cursor;
        std::size_t count;
        const char *first;
    } cases[] = {
        {0, 3000, "1"},                                                    // before the ring: everything held
        {-5, 3000, "1"},        {1, 3000, "1"},         {2999, 2, "2999"}, // inside
        {3001, 0, nullptr},                                                // up to date
        {5000, 3000, "1"},                                                 // past the ring (an older process's cursor)
        {INT64_MAX, 3000, "1"}, {INT64_MIN, 3000, "1"},
    };
    for (const auto &c : cases) {
        const auto relay = FileLogger::relaySince(c.cursor);
        EXPECT_EQ(relay.next, 3001) << c.cursor;
        // Must stay an ASSERT: front() below needs a line to be there.
        ASSERT_EQ(relay.lines.size(), c.count) << c.cursor;
        if (c.first) {
            EXPECT_TRUE(QString::fromStdString(relay.lines.front()).endsWith(QString("] ") + c.first)) << c.cursor;
        }
    }
}

TEST(FileLoggerNoContainer, WritesOnlyToTheSystemLog)
{
    FileLogger::resetForTests([] { return std::optional<QString>(); });
    FileLogger::setRelayEnabled(true);
    FileLogger::log("I", "lost");
    const auto relay = FileLogger::relaySince(0);
    // Even with the relay enabled, a logger without a container puts nothing in the ring and does
    // not advance the cursor.
    EXPECT_EQ(relay.next, 0);
    EXPECT_TRUE(relay.lines.empty());
    // No fixture here, so the test itself has to take the empty container away from later tests in
    // the process.
    FileLogger::resetForTests();
}
