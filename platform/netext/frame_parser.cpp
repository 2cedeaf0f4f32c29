/*
 * One worker thread takes jobs from a queue in the order they were added and posts each outcome as
 * a queued call to m_receiver, so the callbacks run on that object's thread. A job is either a
 * body to parse or, when `work` is set, a plain function. The mutex covers the queue and the stop
 * flag and is let go before a job runs, so adding a job does not wait for a parse.
 */
#include "frame_parser.h"

#include "wire.h"

namespace tv::netext {

FrameParser::FrameParser() : m_worker([this] { run(); }) {}

FrameParser::~FrameParser()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    m_worker.join();
    // m_receiver goes next, and the results still posted to it with it.
}

void FrameParser::submit(std::string body, std::shared_ptr<std::atomic<bool>> wanted, std::function<void(Result &)> done)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Job{std::move(body), std::move(wanted), std::move(done), {}, {}});
    }
    m_wake.notify_one();
}

void FrameParser::submitWork(std::function<void()> work, std::function<void()> done)
{
    {
        std::lock_guard lock(m_mutex);
        Job job;
        job.work = std::move(work);
        job.finished = std::move(done);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void FrameParser::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (job.work) {
            job.work();
            if (job.finished)
                QMetaObject::invokeMethod(&m_receiver, std::move(job.finished), Qt::QueuedConnection);
            continue;
        }
        if (!job.wanted->load())
            continue;
        Result result;
        result.ok = parseMessage(job.body.data(), job.body.size(), result.message, result.why);
        std::string().swap(job.body);
        QMetaObject::invokeMethod(
            &m_receiver,
            [this, done = std::move(job.done), result = std::move(result)]() mutable {
                done(result);
                // The assignment inside the lambda frees the message, so that happens on the
                // worker. The shared_ptr is there because std::function takes only copyable
                // callables, and copying one must not copy the Json.
                submitWork([message = std::make_shared<Json>(std::move(result.message))] { *message = Json(); }, {});
            },
            Qt::QueuedConnection);
    }
}

} // namespace tv::netext
