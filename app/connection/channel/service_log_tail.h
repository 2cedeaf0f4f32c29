#pragma once
// The service log as the dashboard shows it: the file the host names, read once a second from
// where the last read stopped, keeping the newest lines. Reads are ranged and chunked, so a long
// log costs no more per tick than a short one and never sits in memory whole.
#include <memory>

#include <QObject>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#ifndef Q_MOC_RUN
#include "core/clock.h"
#endif

class QFileSystemWatcher;

namespace tv {

class ServiceLogTail : public QObject {
    Q_OBJECT
public:
    static constexpr int kKeptLines = 7000;
    static constexpr int kExportedLines = 1000;
    static constexpr Millis kPollInterval{1000};
    // Bytes read at a time; bounds what a big backlog holds beyond the kept lines.
    static constexpr qint64 kReadChunk = 1 << 20;
    // Polls of a file that is not there before the tail waits for its folder to change instead:
    // without a tunnel the file may never come, and a poll a second would last the app's life.
    static constexpr int kAbsentPollsBeforeWatch = 10;

    explicit ServiceLogTail(QObject *parent = nullptr);

    // Takes the file and polls it until stop(): one read now, then one every second (while the
    // file stays away, at each change of its folder).
    void start(const QString &path);
    void stop();
    QString path() const { return m_path; }

    // Reads what the file gained since the last read.
    void readNewBytes();
    // Splits a chunk into lines and keeps the non-blank ones; notifies when any was kept.
    void appendText(const QString &chunk);
    // Empties the kept lines and the file.
    void clear();
    // The export text: a header and the newest lines.
    QString exportText() const;

    const QStringList &lines() const { return m_lines; }
    qint64 readOffset() const { return m_readOffset; }

signals:
    void linesChanged();

private:
    bool appendPieces(const QString &chunk);
    void resetReading();
    void startPolling();
    bool watchFolder();
    void folderChanged();

    QString m_path;
    QStringList m_lines;
    qint64 m_readOffset = 0;
    QString m_partialLine;
    // Stateful: bytes of a character cut at the end of one read wait for the next.
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    bool m_clearing = false;
    int m_absentPolls = 0;
    ScopedTimer m_pollTimer;
    std::unique_ptr<QFileSystemWatcher, void (*)(QFileSystemWatcher *)> m_folderWatch{nullptr, nullptr};
};

} // namespace tv
