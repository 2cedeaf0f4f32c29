/*
 * Follows a growing log file and keeps its newest lines in memory. Each poll reads the bytes added
 * since the last offset, decodes them and cuts them into lines, holding back an unfinished last
 * line until its break arrives. When the file stays absent for several polls, polling gives way to
 * a watch on its folder, which starts polling again once the file appears. The offset, the
 * unfinished line and the decoder's state describe one position in the file and must be reset
 * together.
 */
#include "connection/channel/service_log_tail.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include "core/instant.h"
#include "core/log_categories.h"

namespace tv {

ServiceLogTail::ServiceLogTail(QObject *parent) : QObject(parent) {}

void ServiceLogTail::start(const QString &path)
{
    m_path = path;
    m_folderWatch.reset();
    startPolling();
    // Reads at once, so existing lines show without waiting for the first poll.
    readNewBytes();
}

void ServiceLogTail::stop()
{
    m_pollTimer.cancel();
    m_folderWatch.reset();
}

void ServiceLogTail::startPolling()
{
    m_absentPolls = 0;
    m_pollTimer.start(
        kPollInterval, [this] { readNewBytes(); }, true);
}

bool ServiceLogTail::watchFolder()
{
    // The folder is watched because the file itself does not exist yet. False when the folder is
    // missing too or cannot be watched.
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QFileInfo(folder).isDir())
        return false;
    // Deleted later: the watcher may be dropped from inside its own signal.
    m_folderWatch = {new QFileSystemWatcher, [](QFileSystemWatcher *w) { w->deleteLater(); }};
    if (!m_folderWatch->addPath(folder)) {
        m_folderWatch.reset();
        return false;
    }
    connect(m_folderWatch.get(), &QFileSystemWatcher::directoryChanged, this, &ServiceLogTail::folderChanged);
    return true;
}

void ServiceLogTail::folderChanged()
{
    // The signal comes for any change in the folder, so most may concern other files.
    if (!QFileInfo::exists(m_path))
        return;
    m_folderWatch.reset();
    startPolling();
    readNewBytes();
}

void ServiceLogTail::resetReading()
{
    m_readOffset = 0;
    m_partialLine.clear();
    m_decoder.resetState();
}

void ServiceLogTail::readNewBytes()
{
    if (m_clearing || m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.exists()) {
        // Polling stops only once the watch is in place; if watching fails, the next poll tries
        // again.
        if (++m_absentPolls >= kAbsentPollsBeforeWatch && m_pollTimer.isActive() && watchFolder())
            m_pollTimer.cancel();
        return;
    }
    m_absentPolls = 0;
    const qint64 length = file.size();
    bool notify = false;
    // A file shorter than what was already read cannot be the same content: with offset 5000 and
    // size 1200, reading starts again from 0.
    if (length < m_readOffset) {
        // truncated or replaced: start over; listeners hear of it with the next lines
        resetReading();
        m_lines.clear();
    }
    if (length == m_readOffset)
        return;
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_readOffset)) {
        qCDebug(lcConnection).noquote() << "Error reading logs: " + file.errorString();
        return;
    }
    qint64 offset = m_readOffset;
    // Reads only up to the size taken above; bytes written meanwhile wait for the next poll. The
    // offset moves by what was really read, so a short read loses nothing.
    while (offset < length) {
        const QByteArray bytes = file.read(std::min(kReadChunk, length - offset));
        if (bytes.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                qCDebug(lcConnection).noquote() << "Error reading logs: " + file.errorString();
            break;
        }
        offset += bytes.size();
        notify |= appendPieces(m_decoder.decode(bytes));
    }
    m_readOffset = offset;
    if (notify)
        emit linesChanged();
}

void ServiceLogTail::appendText(const QString &chunk)
{
    if (appendPieces(chunk))
        emit linesChanged();
}

// Joins the held-back text with the chunk and keeps what follows the last break. With "ab" held,
// the chunk "c\n\nd" adds the line "abc", drops the blank one and holds "d". True only when a line
// was added.
bool ServiceLogTail::appendPieces(const QString &chunk)
{
    if (chunk.isEmpty())
        return false;
    QString text = m_partialLine + chunk;
    const qsizetype lastBreak = text.lastIndexOf(QLatin1Char('\n'));
    if (lastBreak < 0) {
        m_partialLine = std::move(text);
        return false;
    }
    m_partialLine = text.mid(lastBreak + 1);
    bool appended = false;
    qsizetype from = 0;
    while (from <= lastBreak) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), from);
        const QStringView piece = QStringView(text).mid(from, end - from);
        // Trimming is only for the blank test; kept lines retain their indentation.
        if (!piece.trimmed().isEmpty()) {
            m_lines.append(piece.toString());
            appended = true;
        }
        from = end + 1;
    }
    if (m_lines.size() > kKeptLines)
        m_lines.remove(0, m_lines.size() - kKeptLines);
    return appended;
}

void ServiceLogTail::clear()
{
    m_lines.clear();
    m_clearing = true;
    // The file is emptied too, since reading restarts at 0 and would bring the old lines back. It
    // is checked first because opening for writing would create a missing one.
    if (!m_path.isEmpty() && QFileInfo::exists(m_path)) {
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qCDebug(lcConnection).noquote() << "Error clearing logs: " + file.errorString();
    }
    resetReading();
    m_clearing = false;
    emit linesChanged();
}

QString ServiceLogTail::exportText() const
{
    const QString when = Clock::instance().now().toLocal().toIso8601String();
    // Counts the lines kept in memory, not those in the file.
    const qsizetype total = m_lines.size();
    QString out;
    out += QStringLiteral("=== Service Logs ===\n");
    out += QStringLiteral("Exported at: ") + when + QLatin1Char('\n');
    out += QStringLiteral("Total entries: %1\n").arg(total);
    if (total > kExportedLines)
        out += QStringLiteral("(showing last %1 of %2 entries)\n").arg(kExportedLines).arg(total);
    out += QLatin1Char('\n');
    for (qsizetype i = std::max<qsizetype>(0, total - kExportedLines); i < total; ++i)
        out += m_lines.at(i) + QLatin1Char('\n');
    return out;
}

} // namespace tv
