#pragma once
// The system log: every line goes to syslog (unless switched off) and to stderr, and is appended to the file named by
// TARNVALE_SYSLOG_FILE when that is set (tests read it back). Safe from any thread.
#include <string>

#include <QString>

namespace tv {

enum class LogLevel { Debug, Info, Default, Error, Fault };

class SystemLog {
public:
    SystemLog() = delete;

    // One record: "<process>[<pid>] <category> <level>: <message>" on stderr and in the file.
    static void write(const QString &category, LogLevel level, const QString &message);
    // That record as `write` puts it on stderr, with its line end.
    static std::string record(const QString &category, LogLevel level, const QString &message);

    static void debug(const QString &category, const QString &message) { write(category, LogLevel::Debug, message); }
    static void info(const QString &category, const QString &message) { write(category, LogLevel::Info, message); }
    static void notice(const QString &category, const QString &message) { write(category, LogLevel::Default, message); }
    static void error(const QString &category, const QString &message) { write(category, LogLevel::Error, message); }
    static void fault(const QString &category, const QString &message) { write(category, LogLevel::Fault, message); }

    // "debug", "info", "default", "error", "fault".
    static const char *levelName(LogLevel level);

    // Off: records go to stderr (and the test file) only, for a process whose stderr is its log
    // already (a service under systemd, where syslog would bring each line into the journal twice).
    static void setSyslogEnabled(bool enabled);
};

} // namespace tv
