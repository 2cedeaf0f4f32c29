#pragma once
// The developer log: diagnostic lines, optionally under a log name ("StartupTrace",
// "NetworkManager"), each in its area's logging category. Lines go to stderr; tests capture
// them with LogCapture.
#include <vector>

#include <QString>

#include "core/log_categories.h"

namespace tv {

struct LogRecord {
    QString name; // empty for plain lines
    QString message;
};

// Writes one line to the developer log, unless the rules switch the category's info level off.
void devLog(const QLoggingCategory &category, const QString &message, const QString &name = QString());

// Collects every developer-log line written while it is alive (lines still go to stderr); a line
// its category drops is neither written nor captured.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<LogRecord> &records() const { return m_records; }
    std::vector<QString> messages(const QString &name) const; // lines under one log name
    bool contains(const QString &fragment) const;             // any line containing it
    void clear() { m_records.clear(); }

private:
    friend void devLog(const QLoggingCategory &, const QString &, const QString &);
    std::vector<LogRecord> m_records;
    LogCapture *m_previous = nullptr;
};

} // namespace tv
