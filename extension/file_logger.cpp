/*
 * Sends log messages to the system log, to a file and, when enabled, to a bounded list in memory
 * that is read with a cursor. The first call to log finds and prepares the file; later calls reuse
 * its path. One process-wide state holds everything, with one mutex for the file and another for
 * the list. Neither is taken while the other is held, so the two cannot deadlock against each
 * other.
 */
#include "file_logger.h"

#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTime>

#include "foundation/bundle.h"
#include "foundation/system_log.h"
#include "places.h"

namespace kelvarn {

namespace {

struct LoggerState {
    std::mutex fileMutex; // preparation and appends
    bool isInitialized = false;
    std::optional<QString> logFile;
    // Replaces appGroupContainer when set; it runs under fileMutex, so it must not call log.
    std::function<std::optional<QString>()> locator;

    std::mutex relayLock;
    bool relayEnabled = false;
    std::vector<std::string> relayLines; // front = oldest
    // Sequence number of the front line; it grows by one for each line dropped, so a cursor keeps
    // its meaning after trimming.
    std::int64_t relayBase = 0;
};

LoggerState &state()
{
    static LoggerState s;
    return s;
}

std::optional<QString> getLogFilePath()
{
    auto &s = state();
    const auto container = s.locator ? s.locator() : appGroupContainer();
    if (!container) {
        systemLog(QStringLiteral("[FileLogger] Failed to get App Group container"));
        return std::nullopt;
    }
    QDir().mkpath(*container);
    return QDir(*container).filePath(QStringLiteral("debug.log"));
}

// Under fileMutex. Answers whether the version line is due.
bool initialize()
{
    auto &s = state();
    const auto path = getLogFilePath();
    if (!path) {
        systemLog(QStringLiteral("[FileLogger] Failed to get log file path"));
        return false;
    }
    // appendToFile opens without O_CREAT, so the file has to exist before the first line is
    // written.
    if (!QFileInfo::exists(*path)) {
        QFile file(*path);
        if (file.open(QIODevice::WriteOnly))
            file.close();
    }
    const QFileInfo info(*path);
    if (!info.exists()) {
        systemLog(QStringLiteral("[FileLogger] Error checking log file size: ") + *path + QStringLiteral(" is missing"));
    } else if (info.size() > FileLogger::kResetSize) {
        QSaveFile empty(*path);
        if (empty.open(QIODevice::WriteOnly))
            empty.commit();
    }
    s.logFile = *path;
    // Set only once a path is known, so after a failure the next log call tries again.
    s.isInitialized = true;
    return true;
}

void relayAppend(const std::string &line)
{
    auto &s = state();
    std::lock_guard lock(s.relayLock);
    if (!s.relayEnabled)
        return;
    s.relayLines.push_back(line);
    if (s.relayLines.size() > FileLogger::kRingLines) {
        // With a limit of 3 and a fourth line added, excess is 1: the oldest line goes and
        // relayBase rises by 1.
        const auto excess = s.relayLines.size() - FileLogger::kRingLines;
        s.relayLines.erase(s.relayLines.begin(), s.relayLines.begin() + static_cast<std::ptrdiff_t>(excess));
        s.relayBase += static_cast<std::int64_t>(excess);
    }
}

void appendToFile(const QString &path, const std::string &line)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    // One append-mode write per line keeps lines whole.
    std::size_t done = 0;
    // A write may take only part of the line, so the loop goes on from done until the rest is out
    // or a write fails.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

void systemLog(const QString &line) { tv::SystemLog::notice(QStringLiteral("kelvarn"), line); }

QString FileLogger::clean(const QString &message)
{
    // The patterns read as ICU reads them, where Qt's engine differs: a digit and a white space
    // are Unicode's (Qt's \d and \s are ASCII only), and "." stops at every line terminator,
    // not only at a line feed.
    static const QRegularExpression tags(QStringLiteral(
        R"(\x1B\[[0-9;]*[a-zA-Z]|\[\p{Nd}+m|\[\p{Nd}{4}\]|\[38;5;\p{Nd}+m|\[[^\n\x{0B}\f\r\x{85}\x{2028}\x{2029}]*?\])"));
    static const QRegularExpression spaces(QStringLiteral(R"([\t\n\f\r\p{Z}]+)"));
    static const QRegularExpression ends(QStringLiteral(R"(^[\t\n\f\r\p{Z}]+|[\t\n\f\r\p{Z}]+\z)"));
    // Order matters: removing tags can leave gaps, which are then folded to one space and trimmed
    // at the ends. "[peer] up" first becomes " up", then "up".
    QString text = message;
    text.remove(tags);
    text.replace(spaces, QStringLiteral(" "));
    text.remove(ends);
    return text;
}

void FileLogger::log(const QString &level, const QString &message)
{
    auto &s = state();
    bool versionDue = false;
    std::optional<QString> file;
    {
        std::lock_guard lock(s.fileMutex);
        if (!s.isInitialized)
            versionDue = initialize();
        file = s.logFile;
    }
    if (!file) {
        systemLog(QStringLiteral("[Solvane] [") + level + QStringLiteral("] ") + message);
        return;
    }
    if (versionDue) {
        const tv::Bundle bundle = tv::Bundle::main();
        // The nested call finds isInitialized already set and fileMutex released, so it neither
        // locks twice nor recurses further, and the version line comes before the message that
        // caused it.
        if (!bundle.shortVersion().isEmpty() && !bundle.build().isEmpty())
            log(QStringLiteral("I"),
                QStringLiteral("App version: ") + bundle.shortVersion() + QStringLiteral(" (") + bundle.build()
                    + QStringLiteral(")"));
    }
    const QString cleaned = clean(message);
    const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    systemLog(QStringLiteral("[Solvane] [") + level + QStringLiteral("] ") + cleaned);
    const std::string line =
        (QStringLiteral("[") + stamp + QStringLiteral("] [") + level + QStringLiteral("] ") + cleaned).toStdString();
    relayAppend(line);
    std::lock_guard lock(s.fileMutex);
    appendToFile(*file, line + "\n");
}

// With relayBase 5 and three lines held, next is 8. Cursor 6 gets the last two lines and cursor 8
// gets none, while 3 or 9 lies outside the range and gets all three.
FileLogger::Relay FileLogger::relaySince(std::int64_t cursor)
{
    auto &s = state();
    std::lock_guard lock(s.relayLock);
    Relay relay;
    const auto held = static_cast<std::int64_t>(s.relayLines.size());
    relay.next = s.relayBase + held;
    // Subtract only after checking against next, so extreme cursors cannot overflow.
    if (cursor > relay.next || cursor < s.relayBase)
        relay.lines = s.relayLines;
    else if (cursor - s.relayBase < held)
        relay.lines.assign(s.relayLines.begin() + (cursor - s.relayBase), s.relayLines.end());
    return relay;
}

// Turning the relay off only stops new lines; those held and their numbering stay.
void FileLogger::setRelayEnabled(bool enabled)
{
    auto &s = state();
    std::lock_guard lock(s.relayLock);
    s.relayEnabled = enabled;
}

void FileLogger::resetForTests(std::function<std::optional<QString>()> locator)
{
    auto &s = state();
    {
        std::lock_guard lock(s.fileMutex);
        s.isInitialized = false;
        s.logFile.reset();
        s.locator = std::move(locator);
    }
    std::lock_guard lock(s.relayLock);
    s.relayEnabled = false;
    s.relayLines.clear();
    s.relayBase = 0;
}

} // namespace kelvarn
