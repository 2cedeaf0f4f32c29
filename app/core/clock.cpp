#include "core/clock.h"

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <exception>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include "core/log.h"

namespace tv {

namespace {

// Timer callbacks run from the event loop, where an escaping exception cannot be handled.
void runGuarded(const std::function<void()> &callback)
{
    try {
        callback();
    } catch (const std::exception &e) {
        devLog(lcCore(), QStringLiteral("[Clock] timer callback failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        devLog(lcCore(), QStringLiteral("[Clock] timer callback failed: unknown error"));
    }
}

// Timers live on the thread that starts them, which must run an event loop (the main thread).
// The clock owns them: whatever is still pending when the application object goes away is
// stopped and freed with its callback, so nothing it holds outlives the process's last turn.
class RealClock final : public Clock {
public:
    ~RealClock() override { endPendingTimers(); }

    Instant now() const override
    {
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
        return Instant::fromMicrosSinceEpoch(us.count(), true);
    }

    std::chrono::nanoseconds monotonic() const override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    }

    TimerId startTimer(Millis delay, std::function<void()> callback, bool periodic) override
    {
        endWithApplication();
        std::erase_if(m_retired, [](const QPointer<QTimer> &t) { return t.isNull(); });
        const TimerId id = ++m_lastId;
        auto *timer = new QTimer();
        timer->setSingleShot(!periodic);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(std::max<Millis::rep>(0, delay.count()));
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, periodic, cb = std::move(callback)] {
            if (!periodic)
                retire(id);
            runGuarded(cb);
        });
        m_timers.emplace(id, timer);
        timer->start();
        return id;
    }

    void cancelTimer(TimerId id) override
    {
        // A periodic timer may be cancelling itself from its own slot.
        if (m_timers.contains(id))
            m_timers.at(id)->stop();
        retire(id);
    }

    // Stops and frees every timer still pending or waiting for its deferred deletion.
    void endPendingTimers()
    {
        auto timers = std::exchange(m_timers, {});
        auto retired = std::exchange(m_retired, {});
        for (auto &[id, timer] : timers)
            delete timer; // its callback (and what the callback holds) goes with it
        for (const QPointer<QTimer> &timer : retired)
            delete timer.data();
    }

private:
    // Deferred: the timer's slot (and the callback it holds) may be running.
    void retire(TimerId id)
    {
        const auto it = m_timers.find(id);
        if (it == m_timers.end())
            return;
        QTimer *timer = it->second;
        m_timers.erase(it);
        m_retired.emplace_back(timer);
        timer->deleteLater();
    }

    // Once, while an application object exists: its destruction ends the pending timers
    // (after that no event loop would ever run them).
    void endWithApplication()
    {
        if (m_hooked || !QCoreApplication::instance())
            return;
        m_hooked = true;
        qAddPostRoutine(&RealClock::endAtExit);
    }
    static void endAtExit();

    TimerId m_lastId = 0;
    bool m_hooked = false;
    std::unordered_map<TimerId, QTimer *> m_timers;
    // Fired or cancelled timers whose deferred deletion has not run yet.
    std::vector<QPointer<QTimer>> m_retired;
};

RealClock &realClock()
{
    static RealClock clock;
    return clock;
}

void RealClock::endAtExit()
{
    RealClock &clock = realClock();
    clock.endPendingTimers();
    clock.m_hooked = false; // a later application object hooks again
}

std::atomic<Clock *> g_installed{nullptr};

struct SleepAwaiter {
    Clock *clock;
    Millis delay;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        clock->startTimer(delay, [waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

Clock &Clock::instance()
{
    Clock *installed = g_installed.load(std::memory_order_acquire);
    return installed ? *installed : realClock();
}

void Clock::setInstance(Clock *clock) { g_installed.store(clock, std::memory_order_release); }

QCoro::Task<void> Clock::sleepFor(Millis delay) { co_await SleepAwaiter{this, delay}; }

// ---- ScopedTimer ----

void ScopedTimer::start(Millis delay, std::function<void()> callback, bool periodic)
{
    cancel();
    Clock &clock = Clock::instance();
    auto pending = std::make_shared<Lifetime>();
    m_pending = pending->token();
    m_clock = &clock;
    m_clockLifetime = clock.lifetime();
    // The callback may delete this ScopedTimer's owner, so it touches only its own captures.
    m_id = clock.startTimer(
        delay,
        [pending, periodic, cb = std::move(callback)] {
            if (!periodic)
                pending->renew();
            if (cb)
                cb();
        },
        periodic);
}

void ScopedTimer::cancel()
{
    if (m_id != 0 && m_clock && m_clockLifetime && m_pending)
        m_clock->cancelTimer(m_id);
    m_id = 0;
    m_clock = nullptr;
    m_clockLifetime = {};
    m_pending = {};
}

bool ScopedTimer::isActive() const { return m_id != 0 && m_clockLifetime && m_pending; }

// ---- VirtualClock ----

struct VirtualClock::Impl {
    struct Timer {
        std::function<void()> callback;
        std::int64_t periodNs = 0; // 0 for single-shot
        std::int64_t dueNs = 0;
        std::uint64_t seq = 0;
    };
    using Key = std::pair<std::int64_t, std::uint64_t>; // (due, start order)

    std::int64_t monoNs = 0;
    std::int64_t wallOffsetUs = 0; // wall time = monotonic + offset
    TimerId lastId = 0;
    std::uint64_t lastSeq = 0;
    std::map<Key, TimerId> queue;
    std::unordered_map<TimerId, Timer> timers;

    void schedule(TimerId id, Timer &timer, std::int64_t dueNs)
    {
        timer.dueNs = dueNs;
        timer.seq = ++lastSeq;
        queue.emplace(Key{timer.dueNs, timer.seq}, id);
    }
};

namespace {

// Lets work queued by the last firing (queued signals, resumed coroutines) run and arm its
// own timers before the next one is picked. Queued hops can chain, hence a few rounds.
void drainPostedEvents()
{
    if (!QCoreApplication::instance())
        return;
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

constexpr std::int64_t kNsPerMs = 1'000'000;

} // namespace

VirtualClock::VirtualClock(Instant start) : d(new Impl)
{
    // An arbitrary origin that is not 0, so "never happened" checks against 0 are not fooled.
    d->monoNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(1)).count();
    d->wallOffsetUs = start.microsSinceEpoch() - d->monoNs / 1000;
}

VirtualClock::~VirtualClock()
{
    if (&Clock::instance() == this)
        Clock::setInstance(nullptr);
    delete d;
}

Instant VirtualClock::now() const { return Instant::fromMicrosSinceEpoch(d->monoNs / 1000 + d->wallOffsetUs, true); }

std::chrono::nanoseconds VirtualClock::monotonic() const { return std::chrono::nanoseconds(d->monoNs); }

TimerId VirtualClock::startTimer(Millis delay, std::function<void()> callback, bool periodic)
{
    const TimerId id = ++d->lastId;
    Impl::Timer &timer = d->timers[id];
    timer.callback = std::move(callback);
    const std::int64_t delayNs = std::max<std::int64_t>(0, delay.count()) * kNsPerMs;
    // A periodic timer of 0 would fire forever within one advance().
    if (periodic)
        timer.periodNs = std::max<std::int64_t>(delayNs, kNsPerMs);
    d->schedule(id, timer, d->monoNs + delayNs);
    return id;
}

void VirtualClock::cancelTimer(TimerId id)
{
    const auto it = d->timers.find(id);
    if (it == d->timers.end())
        return;
    d->queue.erase(Impl::Key{it->second.dueNs, it->second.seq});
    d->timers.erase(it);
}

void VirtualClock::advance(Millis by)
{
    const std::int64_t target = d->monoNs + std::max<std::int64_t>(0, by.count()) * kNsPerMs;
    drainPostedEvents();
    while (!d->queue.empty()) {
        const auto first = d->queue.begin();
        if (first->first.first > target)
            break;
        const TimerId id = first->second;
        d->queue.erase(first);
        Impl::Timer &timer = d->timers.at(id);
        d->monoNs = std::max(d->monoNs, timer.dueNs);

        std::function<void()> callback;
        if (timer.periodNs > 0) {
            // Re-armed before it runs, so the callback can cancel itself.
            callback = timer.callback;
            d->schedule(id, timer, d->monoNs + timer.periodNs);
        } else {
            callback = std::move(timer.callback);
            d->timers.erase(id);
        }
        if (callback)
            runGuarded(callback);
        drainPostedEvents();
    }
    d->monoNs = std::max(d->monoNs, target);
}

void VirtualClock::setWallTime(Instant wall) { d->wallOffsetUs = wall.microsSinceEpoch() - d->monoNs / 1000; }

std::size_t VirtualClock::pendingTimers() const { return d->timers.size(); }

} // namespace tv
