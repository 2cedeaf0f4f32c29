/*
 * Runs keyed probe bodies in a limited number of slots and hands one result to the callers that
 * share a key. run() joins or queues a task and pumps; a started task races its body against the
 * limit, then finish() frees the slot, settles the waiters and pumps again. A caller's token leads
 * to cancelWaiter(), which drops that caller and gives the task up when it was the last. The
 * queues, counters and key map are shared in State without a lock, so calls have to come from one
 * thread.
 */
#include "connection/nodes/probe_queue.h"

#include <algorithm>
#include <list>
#include <unordered_map>
#include <vector>

#include "core/async.h"

namespace tv {

namespace {

struct ProbeTask;

struct ProbeWaiter {
    Completion<ProbeQueue::Value> done;
    std::shared_ptr<CancelToken> token;
    CancelToken::HookId hook = 0;
    bool settled = false;

    void settle(ProbeQueue::Value value)
    {
        if (settled)
            return;
        settled = true;
        // A token may serve many probes, so a settled waiter takes its callback off it instead of
        // leaving it there until the token goes.
        if (hook != 0)
            token->unregister(std::exchange(hook, 0));
        done.complete(std::move(value));
    }
};

enum class Waiting { None, Foreground, Background };

struct ProbeTask {
    std::string key;
    ProbeQueue::Body body;
    bool foreground = false;
    // Copy of foreground taken at the start, so finish() takes back exactly what start() counted.
    bool countedForeground = false;
    bool started = false;
    bool done = false;
    std::shared_ptr<ProbeAbortSignal> signal = ProbeAbortSignal::create();
    std::list<std::shared_ptr<ProbeWaiter>> waiters;
    Waiting waiting = Waiting::None;
    // Valid only while waiting is not None; erasing other entries of the list leaves it intact.
    std::list<std::shared_ptr<ProbeTask>>::iterator queuePosition;
};

using TaskList = std::list<std::shared_ptr<ProbeTask>>;

} // namespace

struct ProbeQueue::State : std::enable_shared_from_this<ProbeQueue::State> {
    int slotCount;
    Millis taskLimit;
    TaskList foregroundQueue;
    TaskList backgroundQueue;
    std::unordered_map<std::string, std::shared_ptr<ProbeTask>> tasksByKey;
    int running = 0;
    int runningForeground = 0;

    // Six slots give 4, two give 1. The limit counts only while background work waits; otherwise
    // foreground tasks may fill the slots.
    int foregroundLimit() const { return std::max(1, slotCount - 2); }

    void enqueue(const std::shared_ptr<ProbeTask> &task, bool foreground)
    {
        TaskList &queue = foreground ? foregroundQueue : backgroundQueue;
        task->queuePosition = queue.insert(queue.end(), task);
        task->waiting = foreground ? Waiting::Foreground : Waiting::Background;
    }

    void dequeue(const std::shared_ptr<ProbeTask> &task)
    {
        if (task->waiting == Waiting::Foreground)
            foregroundQueue.erase(task->queuePosition);
        else if (task->waiting == Waiting::Background)
            backgroundQueue.erase(task->queuePosition);
        task->waiting = Waiting::None;
    }

    void forgetKey(const std::shared_ptr<ProbeTask> &task)
    {
        // A running task that lost its last caller is already forgotten, and a new task may hold
        // the same key; comparing the pointers keeps the old one's finish() from removing the new
        // one.
        const auto it = tasksByKey.find(task->key);
        if (it != tasksByKey.end() && it->second == task)
            tasksByKey.erase(it);
    }

    bool pumping = false;

    void pump()
    {
        // A body that ends at once finishes inside start(); the outer loop goes on from there.
        if (pumping)
            return;
        pumping = true;
        pumpSlots();
        pumping = false;
    }

    void pumpSlots()
    {
        while (running < slotCount) {
            const bool backgroundWaits = !backgroundQueue.empty();
            TaskList *from = nullptr;
            // With six slots and four foreground tasks running, a waiting background task goes
            // next even if foreground tasks wait too.
            if (!foregroundQueue.empty() && !(backgroundWaits && runningForeground >= foregroundLimit()))
                from = &foregroundQueue;
            else if (backgroundWaits)
                from = &backgroundQueue;
            else
                return;
            // Copied, since dequeue() erases the list entry that front() refers to.
            std::shared_ptr<ProbeTask> task = from->front();
            dequeue(task);
            start(task);
        }
    }

    void start(const std::shared_ptr<ProbeTask> &task);
    void finish(const std::shared_ptr<ProbeTask> &task, ProbeQueue::Value value);
    void cancelWaiter(const std::shared_ptr<ProbeTask> &task, const std::shared_ptr<ProbeWaiter> &waiter);
};

namespace {

// Keeps the task (and so its body's function) alive until the body has ended, even after the
// time limit let the queue move on.
QCoro::Task<void> runBody(std::shared_ptr<ProbeTask> task, Completion<ProbeQueue::Value> ended)
{
    ProbeQueue::Value value;
    try {
        auto body = task->body(task->signal);
        value = co_await body;
    } catch (...) {
        value.reset();
    }
    ended.complete(std::move(value));
}

QCoro::Task<void> driveTask(std::shared_ptr<ProbeQueue::State> state, std::shared_ptr<ProbeTask> task)
{
    Completion<ProbeQueue::Value> ended;
    fireAndForget(runBody(task, ended), QStringLiteral("[ProbeQueue] "));
    ProbeQueue::Value value;
    try {
        auto wait = ended.wait(state->taskLimit);
        value = co_await wait;
    } catch (const TimeoutException &) {
        // The slot is given up at the limit even if the body does not react to the abort, so more
        // bodies than slots may run for a while.
        task->signal->abort();
        value.reset();
    }
    state->finish(task, std::move(value));
}

} // namespace

void ProbeQueue::State::start(const std::shared_ptr<ProbeTask> &task)
{
    task->started = true;
    task->countedForeground = task->foreground;
    ++running;
    if (task->countedForeground)
        ++runningForeground;
    fireAndForget(driveTask(shared_from_this(), task), QStringLiteral("[ProbeQueue] "));
}

void ProbeQueue::State::finish(const std::shared_ptr<ProbeTask> &task, ProbeQueue::Value value)
{
    --running;
    if (task->countedForeground)
        --runningForeground;
    task->done = true;
    // Forgotten before the waiters are settled, so a caller that asks for the key again gets a new
    // task instead of joining one that is done.
    forgetKey(task);
    // An aborted task yields none even when its body still delivered a value.
    const bool aborted = task->signal->aborted();
    // Moved out first: a cancellation that arrives during the loop finds an empty list and
    // returns.
    const auto waiters = std::exchange(task->waiters, {});
    for (const auto &waiter : waiters)
        waiter->settle(aborted ? ProbeQueue::Value() : value);
    pump();
}

void ProbeQueue::State::cancelWaiter(const std::shared_ptr<ProbeTask> &task, const std::shared_ptr<ProbeWaiter> &waiter)
{
    const auto it = std::find(task->waiters.begin(), task->waiters.end(), waiter);
    if (it == task->waiters.end())
        return;
    task->waiters.erase(it);
    waiter->hook = 0; // the token drops its callbacks as it runs them
    waiter->settle(std::nullopt);
    if (!task->waiters.empty() || task->done)
        return;
    // The key is freed at once so that a new caller does not join a task being given up. A queued
    // task just leaves its queue; a running one keeps its slot until its body ends or the limit
    // passes, when finish() runs.
    forgetKey(task);
    if (!task->started) {
        dequeue(task);
        task->done = true;
    } else {
        task->signal->abort();
    }
}

ProbeQueue::ProbeQueue(int slotCount, Millis taskLimit) : m_state(std::make_shared<State>())
{
    // With zero slots pumpSlots() would never start a task.
    m_state->slotCount = std::max(1, slotCount);
    m_state->taskLimit = taskLimit;
}

ProbeQueue::~ProbeQueue() = default;

QCoro::Task<ProbeQueue::Value> ProbeQueue::run(const std::string &key, Body body, bool foreground,
                                               std::shared_ptr<CancelToken> token)
{
    auto waiter = std::make_shared<ProbeWaiter>();
    if (!token)
        token = CancelToken::create();
    if (token->cancelled()) {
        waiter->done.complete(std::nullopt);
        return waiter->done.wait();
    }
    State &s = *m_state;
    std::shared_ptr<ProbeTask> task;
    if (const auto it = s.tasksByKey.find(key); it != s.tasksByKey.end()) {
        task = it->second;
        // A foreground caller moves a queued background task to the end of the foreground queue. A
        // task already started stays counted as background.
        if (foreground && !task->foreground && !task->started) {
            task->foreground = true;
            if (task->waiting == Waiting::Background) {
                s.dequeue(task);
                s.enqueue(task, true);
            }
        }
    } else {
        task = std::make_shared<ProbeTask>();
        task->key = key;
        task->body = std::move(body);
        task->foreground = foreground;
        s.tasksByKey.emplace(key, task);
        s.enqueue(task, foreground);
    }
    waiter->token = token;
    task->waiters.push_back(waiter);
    // The token can outlive the task and the queue; weak references keep it from holding them, and
    // a callback that comes late does nothing.
    std::weak_ptr<State> weakState = m_state;
    std::weak_ptr<ProbeTask> weakTask = task;
    std::weak_ptr<ProbeWaiter> weakWaiter = waiter;
    waiter->hook = token->registerCallback([weakState, weakTask, weakWaiter] {
        const auto state = weakState.lock();
        const auto t = weakTask.lock();
        const auto w = weakWaiter.lock();
        if (state && t && w)
            state->cancelWaiter(t, w);
    });
    // Taken before pump(), which may start the body and, if that ends at once, settle this waiter.
    auto result = waiter->done.wait();
    s.pump();
    return result;
}

int ProbeQueue::slotCount() const { return m_state->slotCount; }
int ProbeQueue::foregroundLimit() const { return m_state->foregroundLimit(); }
int ProbeQueue::running() const { return m_state->running; }
int ProbeQueue::runningForeground() const { return m_state->runningForeground; }
std::size_t ProbeQueue::waitingForeground() const { return m_state->foregroundQueue.size(); }
std::size_t ProbeQueue::waitingBackground() const { return m_state->backgroundQueue.size(); }
bool ProbeQueue::hasTask(const std::string &key) const { return m_state->tasksByKey.contains(key); }

ProbeQueue &sharedProbeQueue()
{
    static ProbeQueue *queue = new ProbeQueue(); // lives for the process, no shutdown
    return *queue;
}

} // namespace tv
