#pragma once
// The sessions' work on the kernel (applying and removing their routes and rules), done a slice
// at a time on the service's loop: between two slices the loop serves everyone, and the users
// take turns, so no user's changes hold the service, or another user's changes, for longer than
// one slice. What a user's changes cost is also drawn from a bucket of that user's, which
// refills at a fixed rate: a user with many sessions gets no more work done than one that has one.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>

#include <QObject>

class QTimer;

namespace tv::netextd {

// Changes of the kernel in one slice: well under a millisecond each.
inline constexpr std::size_t kSliceOperations = 64;

class NetworkQueue : public QObject {
    Q_OBJECT
public:
    // What came of one slice of a job: done, more to do, or waiting for something else (then
    // it runs again after a poke).
    enum class Turn { Done, More, Waiting };
    using Slice = std::function<Turn()>;

    // A user's bucket holds `capacity` operations and refills by `capacity / burst` every `interval`.
    NetworkQueue(double capacity, int burst, std::chrono::milliseconds interval, QObject *parent = nullptr);
    ~NetworkQueue() override;

    // Queues a job of `uid` that costs `cost` operations of the user's bucket (taken when its
    // first slice runs, once the bucket holds that much; 0 for work that cannot wait for it).
    void add(unsigned uid, double cost, Slice slice);
    bool idle() const { return m_jobs.empty(); }
    // What a waiting job waits for has come.
    void poke();
    // Runs every job to its end at once, whatever the buckets hold (the service's end).
    void drain();

private:
    struct Job {
        double cost = 0;
        Slice slice;
        bool begun = false;
        bool waiting = false;
    };
    struct Bucket {
        double tokens = 0;
        std::chrono::steady_clock::time_point counted;
    };
    // Runs one slice of the next user whose job may run, then comes back through the loop.
    void serve();
    // Whether the job may begin now (and takes its cost); else how long until it may.
    bool affordable(unsigned uid, Job &job, std::chrono::milliseconds *wait);
    void schedule(std::chrono::milliseconds delay);
    // One slice of the user's first job, which goes once it is done.
    void runSlice(unsigned uid);

    double m_capacity;
    double m_perMs;
    std::map<unsigned, std::deque<Job>> m_jobs; // by user
    std::map<unsigned, Bucket> m_buckets;
    unsigned m_last = 0; // the user served last: the next turn is the next user's
    bool m_anyServed = false;
    QTimer *m_timer;
};

} // namespace tv::netextd
