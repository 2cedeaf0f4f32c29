/*
 * Times the start-up as named marks, each kept as whole milliseconds on the monotonic clock since
 * one shared start point. The calls work on one process-wide state: begin() resets it, mark() adds
 * to it and the getters read it. A stored mark stays unchanged until the next begin().
 */
#include "core/startup_trace.h"

#include <chrono>

#include "core/clock.h"
#include "core/log.h"

namespace tv {
namespace {

struct TraceState {
    QHash<QString, qint64> marks;
    QHash<QString, QString> details;
    bool running = false;
    std::chrono::nanoseconds startedAt{0};
    std::function<void(const QString &)> observer;
};

TraceState &state()
{
    static TraceState s;
    return s;
}

void startStopwatch(TraceState &s)
{
    s.startedAt = Clock::instance().monotonic();
    s.running = true;
}

} // namespace

void StartupTrace::begin()
{
    auto &s = state();
    // Cleared before mark() below, which would skip a "main()" left from an earlier run. The
    // observer stays in place.
    s.marks.clear();
    s.details.clear();
    startStopwatch(s);
    mark(QStringLiteral("main()"));
}

void StartupTrace::mark(const QString &name, const std::optional<QString> &detail)
{
    auto &s = state();
    if (s.marks.contains(name))
        return;
    // A mark made before begin() starts the stopwatch itself, so it reads about 0 ms and later
    // marks count from it.
    if (!s.running)
        startStopwatch(s);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().monotonic() - s.startedAt).count();
    s.marks.insert(name, elapsed);
    QString line = QStringLiteral("+%1 ms  %2").arg(elapsed).arg(name);
    if (detail) {
        s.details.insert(name, *detail);
        line += QStringLiteral("  (%1)").arg(*detail);
    }
    devLog(lcCore(), line, QStringLiteral("StartupTrace"));
    // Called last, so an observer that asks elapsedOf() or detailOf() for this name already finds
    // the values.
    if (s.observer)
        s.observer(name);
}

void StartupTrace::setObserver(std::function<void(const QString &name)> observer) { state().observer = std::move(observer); }

std::optional<qint64> StartupTrace::elapsedOf(const QString &name)
{
    const auto &m = state().marks;
    const auto it = m.constFind(name);
    if (it == m.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> StartupTrace::detailOf(const QString &name)
{
    const auto &d = state().details;
    const auto it = d.constFind(name);
    if (it == d.constEnd())
        return std::nullopt;
    return *it;
}

QHash<QString, qint64> StartupTrace::marks() { return state().marks; }

} // namespace tv
