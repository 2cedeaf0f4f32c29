/*
 * Runs queued jobs in slices from a single-shot timer, one slice per timeout. add() and poke() set
 * the timer, serve() picks a user in turn whose first job may run, and runSlice() runs it and
 * drops it once done. A job pays its whole cost from its user's bucket before its first slice.
 * Jobs of one user run strictly in order, so a first job that waits or cannot pay holds back those
 * behind it.
 */
#include "network_queue.h"

#include <algorithm>
#include <cmath>

#include <QTimer>

namespace tv::netextd {

// The refill is worked out per millisecond: capacity 1000, burst 10 and an interval of 1000 ms
// give 100 operations a second, or 0.1 per ms. The lower bounds of 1 keep the divisions from a
// zero.
NetworkQueue::NetworkQueue(double capacity, int burst, std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent),
      m_capacity(capacity),
      m_perMs(capacity / std::max(1, burst) / double(std::max<long long>(1, interval.count()))),
      m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { serve(); });
}

NetworkQueue::~NetworkQueue() = default;

void NetworkQueue::add(unsigned uid, double cost, Slice slice)
{
    // A cost above the capacity could never be saved up, and the job would block its user for
    // good, so it is cut to a full bucket.
    m_jobs[uid].push_back(Job{std::min(cost, m_capacity), std::move(slice)});
    schedule(std::chrono::milliseconds(0));
}

void NetworkQueue::schedule(std::chrono::milliseconds delay)
{
    // A zero timer: the loop takes what waits on its sockets before the next slice.
    if (!m_timer->isActive() || std::chrono::milliseconds(m_timer->remainingTime()) > delay)
        m_timer->start(delay);
}

bool NetworkQueue::affordable(unsigned uid, Job &job, std::chrono::milliseconds *wait)
{
    // The cost is taken once: later slices of a begun job pass here without paying.
    if (job.begun || job.cost <= 0)
        return job.begun = true;
    const auto now = std::chrono::steady_clock::now();
    auto [bucket, fresh] = m_buckets.try_emplace(uid, Bucket{m_capacity, now});
    Bucket &b = bucket->second;
    const double elapsed = std::chrono::duration<double, std::milli>(now - b.counted).count();
    b.counted = now;
    b.tokens = std::min(m_capacity, b.tokens + elapsed * m_perMs);
    if (b.tokens >= job.cost) {
        b.tokens -= job.cost;
        return job.begun = true;
    }
    // Looked at again within a minute at the latest: a timer takes no longer wait.
    const double ms = std::ceil((job.cost - b.tokens) / m_perMs);
    *wait = std::chrono::milliseconds(std::clamp<long long>(std::llround(std::min(ms, 60000.0)), 1, 60000));
    return false;
}

void NetworkQueue::serve()
{
    if (m_jobs.empty())
        return;
    // The users after the one served last, then from the first: each has its turn.
    auto it = m_anyServed ? m_jobs.upper_bound(m_last) : m_jobs.begin();
    // Waiting jobs do not count towards this time, as only a poke frees them. If nothing else is
    // queued, no timer is set.
    std::chrono::milliseconds soonest = std::chrono::milliseconds::max();
    for (std::size_t looked = 0; looked < m_jobs.size(); ++looked, ++it) {
        if (it == m_jobs.end())
            it = m_jobs.begin();
        std::chrono::milliseconds wait{0};
        if (it->second.front().waiting)
            continue;
        if (!affordable(it->first, it->second.front(), &wait)) {
            soonest = std::min(soonest, wait);
            continue;
        }
        // Copied because runSlice may erase the entry that `it` points to.
        const unsigned uid = it->first;
        m_last = uid;
        m_anyServed = true;
        runSlice(uid);
        if (!m_jobs.empty())
            schedule(std::chrono::milliseconds(0));
        return;
    }
    if (soonest != std::chrono::milliseconds::max())
        schedule(soonest);
}

void NetworkQueue::poke()
{
    for (auto &[uid, jobs] : m_jobs)
        jobs.front().waiting = false;
    schedule(std::chrono::milliseconds(0));
}

void NetworkQueue::runSlice(unsigned uid)
{
    // The slice may add jobs: the user's entry is found again afterwards.
    const Slice slice = m_jobs[uid].front().slice;
    const Turn turn = slice();
    const auto user = m_jobs.find(uid);
    if (turn == Turn::More || user == m_jobs.end())
        return;
    if (turn == Turn::Waiting) {
        user->second.front().waiting = true;
        return;
    }
    user->second.pop_front();
    if (user->second.empty())
        m_jobs.erase(user);
}

void NetworkQueue::drain()
{
    // The buckets are not asked here. A job that answers More is run again until it is done, one
    // that answers Waiting is dropped on the next pass, and jobs added meanwhile are run too.
    m_timer->stop();
    while (!m_jobs.empty()) {
        const auto user = m_jobs.begin();
        // Nothing that it waits for comes any more.
        if (user->second.front().waiting) {
            user->second.pop_front();
            if (user->second.empty())
                m_jobs.erase(user);
            continue;
        }
        runSlice(user->first);
    }
}

} // namespace tv::netextd
