// A fixed set of worker threads for the batch's parallel stages, and the loops that run on it.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plenvora {

class TThreadPool;

// A task handed to a worker. Wait() returns when it has run (running it on the caller when no
// worker has started it yet) and rethrows what it threw. The destructor waits too, swallowing.
class TPendingTask {
public:
    TPendingTask() = default;
    TPendingTask(TPendingTask&&) noexcept = default;
    TPendingTask& operator=(TPendingTask&& other) noexcept;
    ~TPendingTask();

    void Wait();

    struct TState;

private:
    friend class TThreadPool;
    explicit TPendingTask(std::shared_ptr<TState> s) : state(std::move(s)) {}
    std::shared_ptr<TState> state;
};

// threads - 1 workers; the thread that calls ParallelFor or RunInOrder is the remaining executor.
// Executor numbers 0 .. Threads() - 1 name per-thread scratch: 0 is the calling thread.
// Loops must not be started from inside a task of the same pool.
class TThreadPool {
public:
    explicit TThreadPool(int threads);
    ~TThreadPool();
    TThreadPool(const TThreadPool&) = delete;
    TThreadPool& operator=(const TThreadPool&) = delete;

    int Threads() const { return static_cast<int>(workers.size()) + 1; }

    // body(index, executor) for every index in [0, count), handed out in increasing order to the
    // caller and the free workers. After a throw no further index starts; once the running ones
    // have returned, the exception of the lowest index reaches the caller.
    void ParallelFor(int count, const std::function<void(int index, int executor)>& body);

    // Runs task on a worker while the caller goes on; with no workers it runs at once, here.
    TPendingTask Submit(std::function<void()> task);

    // Queues a call that a worker runs with its executor number (used by the loops).
    void Post(std::function<void(int executor)> job);

private:
    void WorkerLoop(int executor);

    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void(int)>> queue;
    bool stopping = false;
};

// The three steps of an ordered loop over items 0 .. count - 1.
struct TOrderedSteps {
    // Serial and in item order, under the loop's lock, on whichever executor takes the item next
    // (reading a frame from a file that must be read in order). May be empty.
    std::function<void(int item, int executor)> claim;
    // In parallel, on the executor that claimed the item, on disjoint data.
    std::function<void(int item, int executor)> work;
    // On the calling thread, in item order, after the item's work (progress, shared sums,
    // Checkpoint). A throw from claim or work reaches the caller here, at that item.
    std::function<void(int item)> finish;
    // On the calling thread, in item order, for every item that was claimed past the item whose
    // finish threw (so that nothing past it stays changed). May be empty.
    std::function<void(int item)> abandon;
};

// With one thread: claim, work and finish of item 0, then of item 1, and so on. With more, the
// caller and the workers claim items in order and work on them side by side, and the caller runs
// every finish in item order as the items complete.
void RunInOrder(TThreadPool& pool, int count, const TOrderedSteps& steps);

}  // namespace plenvora
