/*
 * Builds one text record per call and sends it in turn to syslog, standard error and an optional
 * file. The writing and the record-building entry points share the same two helpers, so their text
 * agrees. The syslog switch is atomic, and the remaining static state sits behind a mutex or a
 * once_flag.
 */
#include "foundation/system_log.h"
#include "foundation/fd_write.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace tv {

namespace {

int syslogPriority(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return LOG_DEBUG;
    case LogLevel::Info:
        return LOG_INFO;
    case LogLevel::Default:
        return LOG_NOTICE;
    case LogLevel::Error:
        return LOG_ERR;
    case LogLevel::Fault:
        return LOG_CRIT;
    }
    // Reached only by a value outside the enum. With no default label above, the compiler can warn
    // when a new level lacks its case.
    return LOG_NOTICE;
}

// Said once per file name on stderr: the lines still reach stderr and syslog.
void warnUnwritableFile(const char *file, int error)
{
    static std::mutex lock;
    static std::string warned;
    {
        // The guard ends before the message is written, so a slow standard error does not hold up
        // other threads at this lock.
        std::lock_guard guard(lock);
        if (warned == file)
            return;
        warned = file;
    }
    writeAll(STDERR_FILENO,
             std::string(program_invocation_short_name) + ": cannot write the log file TARNVALE_SYSLOG_FILE=" + file + ": "
                 + std::strerror(error) + "; its lines go to standard error and syslog only\n");
}

std::atomic<bool> g_syslog{true};

} // namespace

void SystemLog::setSyslogEnabled(bool enabled) { g_syslog = enabled; }

const char *SystemLog::levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Info:
        return "info";
    case LogLevel::Default:
        return "default";
    case LogLevel::Error:
        return "error";
    case LogLevel::Fault:
        return "fault";
    }
    return "default";
}

namespace {

std::string headOf(const std::string &category, LogLevel level)
{
    // An empty category leaves no leading space: the head is "error" alone, against "Net error"
    // for the category "Net".
    return category.empty() ? std::string(SystemLog::levelName(level)) : category + " " + SystemLog::levelName(level);
}

std::string recordOf(const std::string &head, const std::string &message)
{
    return std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) + "] " + head + ": " + message + "\n";
}

} // namespace

std::string SystemLog::record(const QString &category, LogLevel level, const QString &message)
{
    return recordOf(headOf(category.toStdString(), level), message.toStdString());
}

void SystemLog::write(const QString &category, LogLevel level, const QString &message)
{
    const std::string msg = message.toStdString();
    // Kept apart from the full record because syslog adds the program name and process id itself;
    // recordOf adds them for the other two outputs.
    const std::string head = headOf(category.toStdString(), level);

    if (g_syslog) {
        static std::once_flag opened;
        // openlog keeps the pointer it is given rather than a copy, so the name must live as long
        // as the process, as this one does.
        std::call_once(opened, [] { ::openlog(program_invocation_short_name, LOG_PID, LOG_USER); });
        ::syslog(syslogPriority(level), "%s: %s", head.c_str(), msg.c_str());
    }

    const std::string line = recordOf(head, msg);
    // One write() per record where the kernel allows, so lines of several threads or processes
    // do not interleave.
    writeAll(STDERR_FILENO, line);

    // Read on every record so a test can point it elsewhere at run time.
    const char *file = std::getenv("TARNVALE_SYSLOG_FILE");
    if (file && *file) {
        // O_APPEND puts each write at the current end of the file, even with several processes
        // writing. The mode counts only when the file is created.
        const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeAll(fd, line);
            ::close(fd);
        } else {
            warnUnwritableFile(file, errno);
        }
    }
}

} // namespace tv
