#include "core/log.h"

#include <cstdio>

namespace tv {

namespace {

// Captures belong to the thread that made them (the main thread in practice); lines written on
// other threads still reach stderr.
thread_local LogCapture *t_innermost = nullptr;

QString formatLine(const QString &message, const QString &name)
{
    if (name.isEmpty())
        return message;
    return QLatin1Char('[') + name + QStringLiteral("] ") + message;
}

} // namespace

void devLog(const QLoggingCategory &category, const QString &message, const QString &name)
{
    // Info, not debug: some distributions ship rules that turn every debug level off.
    if (!category.isInfoEnabled())
        return;
    // Written straight to stderr, one write per line, so Qt's message pattern adds nothing.
    const QByteArray line = formatLine(message, name).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);

    if (LogCapture *capture = t_innermost)
        capture->m_records.push_back(LogRecord{name, message});
}

LogCapture::LogCapture() : m_previous(t_innermost) { t_innermost = this; }

LogCapture::~LogCapture()
{
    // Captures nest like scopes; tolerate one that outlives an inner one by mistake.
    if (t_innermost == this) {
        t_innermost = m_previous;
        return;
    }
    for (LogCapture *c = t_innermost; c; c = c->m_previous) {
        if (c->m_previous == this) {
            c->m_previous = m_previous;
            break;
        }
    }
}

std::vector<QString> LogCapture::messages(const QString &name) const
{
    std::vector<QString> out;
    for (const LogRecord &r : m_records) {
        if (r.name == name)
            out.push_back(r.message);
    }
    return out;
}

bool LogCapture::contains(const QString &fragment) const
{
    for (const LogRecord &r : m_records) {
        if (formatLine(r.message, r.name).contains(fragment))
            return true;
    }
    return false;
}

} // namespace tv
