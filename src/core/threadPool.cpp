// Worker threads, pending tasks, the parallel loop and the ordered loop.
#include "threadPool.h"

#include "intIndex.h"

#include <atomic>
#include <climits>

namespace plenvora {

// Shares work between a first-in, first-out job queue, the workers that empty it and the calling
// thread. Submit, ParallelFor and RunInOrder post jobs when there are workers, but the caller also
// takes items itself, or runs a still queued task in Wait, so progress does not hang on a free
// worker. State shared with a job is held by shared_ptr, because the job may leave the queue after
// the call that posted it has returned. Exceptions from tasks and loop bodies are kept in that
// state and rethrown in the thread that waits.
struct TPendingTask::TState {
    enum class TPhase { Queued, Running, Done };

    std::mutex mutex;
    std::condition_variable done;
    std::function<void()> task;
    TPhase phase = TPhase::Queued;
    std::exception_ptr error;

    // Whoever starts the task first runs it: a worker, or the caller in Wait().
    bool TryStart()
    {
        std::lock_guard lock(mutex);
        if (phase != TPhase::Queued) return false;
        phase = TPhase::Running;
        return true;
    }

    // To be called only after TryStart returned true. The task runs without the lock, so TryStart
    // and Wait in other threads are not held up by it.
    void Run()
    {
        std::exception_ptr caught;
        try {
            task();
        } catch (...) {
            caught = std::current_exception();
        }
        std::lock_guard lock(mutex);
        error = caught;
        // Destroys what the task captured before Done can be seen, so nothing of it outlives Wait.
        task = nullptr;
        phase = TPhase::Done;
        done.notify_all();
    }
};

// Waits for the task held so far before taking the new one. Its error is dropped, because nothing
// may leave a noexcept function.
TPendingTask& TPendingTask::operator=(TPendingTask&& other) noexcept
{
    if (this != &other) {
        try {
            if (state) Wait();
        } catch (...) {
        }
        state = std::move(other.state);
    }
    return *this;
}

// Waits, so a task may refer to objects that outlive this handle. An error is seen only by calling
// Wait first.
TPendingTask::~TPendingTask()
{
    try {
        if (state) Wait();
    } catch (...) {
    }
}

void TPendingTask::Wait()
{
    if (!state) return;
    // Emptying the handle makes a second Wait return at once, so an error is thrown only once.
    const std::shared_ptr<TState> s = std::move(state);
    // A task no worker has begun runs here, which lets a task wait for another even when all
    // workers are busy. The job left in the queue then fails TryStart and does nothing.
    if (s->TryStart()) s->Run();
    std::unique_lock lock(s->mutex);
    s->done.wait(lock, [&] { return s->phase == TState::TPhase::Done; });
    if (s->error) std::rethrow_exception(s->error);
}

TThreadPool::TThreadPool(int threads)
{
    // Number 0 is left for the calling thread, so 4 threads means 3 workers, numbered 1 to 3, and
    // 1 means none.
    for (int executor = 1; executor < threads; ++executor) {
        workers.emplace_back([this, executor] { WorkerLoop(executor); });
    }
}

TThreadPool::~TThreadPool()
{
    {
        std::lock_guard lock(mutex);
        // Set under the lock, so a worker about to sleep cannot miss it.
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void TThreadPool::WorkerLoop(int executor)
{
    for (;;) {
        std::function<void(int)> job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty()) return;  // stopping, and nothing left
            job = std::move(queue.front());
            queue.pop_front();
        }
        // Runs unlocked so that others can use the queue. An exception leaving a job would end the
        // program, so posted jobs must catch their own.
        job(executor);
    }
}

void TThreadPool::Post(std::function<void(int)> job)
{
    {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(job));
    }
    wake.notify_one();
}

TPendingTask TThreadPool::Submit(std::function<void()> task)
{
    auto state = std::make_shared<TPendingTask::TState>();
    state->task = std::move(task);
    // Without workers the task runs here at once, and its error still waits for Wait.
    if (workers.empty()) {
        state->TryStart();
        state->Run();
    } else {
        Post([state](int) {
            if (state->TryStart()) state->Run();
        });
    }
    return TPendingTask(state);
}

namespace {

// What the caller and its helpers share in one ParallelFor. Helpers that start after the caller
// closed the loop touch nothing but this state, which they keep alive.
struct TLoopState {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    bool closed = false;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    int count = 0;
    // Points at the caller's function, so it may be used only between a successful Enter and the
    // matching Leave, or by the caller itself.
    const std::function<void(int, int)>* body = nullptr;
    int errorIndex = INT_MAX;
    std::exception_ptr error;

    void Drain(int executor)
    {
        // The flag is tested before an index is taken, never after, so every index taken below
        // count does run. When index 7 fails, all lower ones have been started too, and the error
        // kept is that of the lowest failing index.
        while (!failed.load(std::memory_order_relaxed)) {
            const int index = next.fetch_add(1);
            if (index >= count) return;
            try {
                (*body)(index, executor);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (index < errorIndex) {
                    errorIndex = index;
                    error = std::current_exception();
                }
                failed = true;
            }
        }
    }

    bool Enter()
    {
        std::lock_guard lock(mutex);
        if (closed) return false;
        ++running;
        return true;
    }

    void Leave()
    {
        std::lock_guard lock(mutex);
        if (--running == 0) idle.notify_all();
    }

    // Turns away helpers that have not entered yet and waits for those inside, after which the
    // body is no longer used.
    void CloseAndWait()
    {
        std::unique_lock lock(mutex);
        closed = true;
        idle.wait(lock, [&] { return running == 0; });
    }
};

}  // namespace

void TThreadPool::ParallelFor(int count, const std::function<void(int, int)>& body)
{
    if (count <= 0) return;
    if (workers.empty() || count == 1) {
        for (int index = 0; index < count; ++index) body(index, 0);
        return;
    }
    auto state = std::make_shared<TLoopState>();
    state->count = count;
    state->body = &body;
    // One less than count, as the caller works too: 3 items need at most 2 helpers.
    const int helpers = std::min(static_cast<int>(workers.size()), count - 1);
    for (int h = 0; h < helpers; ++h) {
        Post([state](int executor) {
            if (!state->Enter()) return;
            state->Drain(executor);
            state->Leave();
        });
    }
    state->Drain(0);
    state->CloseAndWait();
    if (state->error) std::rethrow_exception(state->error);
}

namespace {

// What the caller and its helpers share in one RunInOrder.
struct TOrderState {
    enum class TPhase : unsigned char { Waiting, Claimed, Done };

    const TOrderedSteps* steps = nullptr;
    int count = 0;
    std::mutex claimMutex;  // held while an item is claimed, so claims run one at a time, in order
    std::mutex mutex;       // guards everything below
    std::condition_variable changed;
    int nextClaim = 0;
    bool stop = false;
    bool closed = false;
    int running = 0;
    std::vector<TPhase> phase;
    std::vector<std::exception_ptr> errors;

    // The next item, claimed; -1 when none is left or the loop stops.
    int Take(int executor)
    {
        // Held through the claim step, while the inner mutex is free again, so other threads can
        // complete their items meanwhile.
        std::lock_guard claimLock(claimMutex);
        int item = -1;
        {
            std::lock_guard lock(mutex);
            if (stop || nextClaim >= count) return -1;
            item = nextClaim++;
            At(phase, item) = TPhase::Claimed;
        }
        if (steps->claim) {
            try {
                steps->claim(item, executor);
            } catch (...) {
                // The item is still returned: Work sees the error, skips the work step and marks
                // the item Done.
                Fail(item, std::current_exception());
            }
        }
        return item;
    }

    void Fail(int item, std::exception_ptr error)
    {
        std::lock_guard lock(mutex);
        At(errors, item) = std::move(error);
        stop = true;  // everything past a failure is abandoned anyway
    }

    void Work(int item, int executor)
    {
        bool failed = false;
        {
            std::lock_guard lock(mutex);
            failed = At(errors, item) != nullptr;
        }
        if (!failed) {
            try {
                steps->work(item, executor);
            } catch (...) {
                Fail(item, std::current_exception());
            }
        }
        std::lock_guard lock(mutex);
        // Set after a failure too, or the caller would wait for this item forever.
        At(phase, item) = TPhase::Done;
        changed.notify_all();
    }
};

}  // namespace

void RunInOrder(TThreadPool& pool, int count, const TOrderedSteps& steps)
{
    if (count <= 0) return;
    if (pool.Threads() == 1) {
        for (int item = 0; item < count; ++item) {
            if (steps.claim) steps.claim(item, 0);
            steps.work(item, 0);
            steps.finish(item);
        }
        return;
    }
    auto state = std::make_shared<TOrderState>();
    state->steps = &steps;
    state->count = count;
    state->phase.assign(static_cast<std::size_t>(count), TOrderState::TPhase::Waiting);
    state->errors.resize(static_cast<std::size_t>(count));
    const int helpers = std::min(pool.Threads() - 1, count - 1);
    for (int h = 0; h < helpers; ++h) {
        pool.Post([state](int executor) {
            {
                std::lock_guard lock(state->mutex);
                // A helper that starts late must not touch the steps, which belong to the caller
                // and may be gone.
                if (state->closed || state->stop) return;
                ++state->running;
            }
            for (int item; (item = state->Take(executor)) >= 0;) state->Work(item, executor);
            std::lock_guard lock(state->mutex);
            --state->running;
            state->changed.notify_all();
        });
    }

    int finished = 0;  // items whose finish has run
    // Runs the finish of every completed item in order; with wait, until all are finished.
    auto flush = [&](bool wait) {
        while (finished < count) {
            std::exception_ptr error;
            {
                std::unique_lock lock(state->mutex);
                auto ready = [&] { return At(state->phase, finished) == TOrderState::TPhase::Done; };
                if (wait) state->changed.wait(lock, ready);
                else if (!ready()) return;
                error = At(state->errors, finished);
            }
            // Errors surface in item order: if item 5 fails, items 0 to 4 are finished first. The
            // finish step runs in the calling thread, without the lock.
            if (error) std::rethrow_exception(error);
            steps.finish(finished);
            ++finished;
        }
    };
    auto closeAndWait = [&] {
        std::unique_lock lock(state->mutex);
        state->closed = true;
        state->changed.wait(lock, [&] { return state->running == 0; });
    };

    try {
        for (int item; (item = state->Take(0)) >= 0;) {
            state->Work(item, 0);
            // Finishes what is ready without waiting; a slow item 2 holds back the finish of 3 and
            // later, not their work.
            flush(false);
        }
        flush(true);
    } catch (...) {
        {
            std::lock_guard lock(state->mutex);
            state->stop = true;
        }
        // No helper may still be in a step when the abandoning starts, and nextClaim no longer
        // changes after this.
        closeAndWait();
        if (steps.abandon) {
            // Covers items claimed past the one that stopped the loop: with finished at 4 and
            // nextClaim at 7, items 5 and 6 are abandoned, but not 4 itself.
            for (int item = finished + 1; item < state->nextClaim; ++item) steps.abandon(item);
        }
        throw;
    }
    // Needed after success as well, since a helper may still be on its way out while the steps are
    // the caller's.
    closeAndWait();
}

}  // namespace plenvora
