#pragma once
// Parses (and encodes) large message bodies on a worker thread of its own, so that a client's megabytes of
// JSON never hold up the event loop; each result is handed back on the thread that owns the
// parser, in the order the bodies were given.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QObject>

#include "foundation/json.h"

namespace tv::netext {

class FrameParser {
public:
    struct Result {
        bool ok = false;
        Json message;
        std::string why; // when not ok
    };

    FrameParser();
    ~FrameParser(); // waits for the body being parsed; results not yet handed back are dropped
    FrameParser(const FrameParser &) = delete;
    FrameParser &operator=(const FrameParser &) = delete;

    // `done` runs later on this parser's thread unless `wanted` was set to false before the
    // worker reached the body (the body is then skipped). The message is freed on the worker
    // afterwards: taking a large one apart would hold up the event loop as long as parsing it.
    void submit(std::string body, std::shared_ptr<std::atomic<bool>> wanted, std::function<void(Result &)> done);
    // Runs `work` on the worker in turn with the bodies (other heavy work on large JSON, such as
    // encoding it), then `done` on this parser's thread.
    void submitWork(std::function<void()> work, std::function<void()> done);

private:
    struct Job {
        std::string body;
        std::shared_ptr<std::atomic<bool>> wanted;
        std::function<void(Result &)> done;
        std::function<void()> work; // instead of a body
        std::function<void()> finished;
    };
    void run();

    QObject m_receiver; // lives on the owning thread; results are posted to it
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;  // guarded by m_mutex
    bool m_stopping = false; // guarded by m_mutex
    std::thread m_worker;
};

} // namespace tv::netext
