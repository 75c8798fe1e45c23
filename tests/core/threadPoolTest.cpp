// The thread pool: the parallel loop, the ordered loop and pending tasks, with failures and stops.
#include "core/batchFailure.h"
#include "core/threadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plenvora {
namespace {

// Exercises the pool's three ways of running work: a parallel loop over indices, an ordered loop
// with claim, work, finish and abandon steps, and single tasks that are waited for. The loops run
// at several pool sizes, including one thread, where the caller has no worker to help it, and the
// same rules must hold. An exception thrown inside work has to come out on the calling thread,
// from the loop call or from Wait.
TEST(ThreadPool, ParallelFor_RunsEveryIndexOnceOnTheGivenExecutors)
{
    for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        TThreadPool pool(threads);
        EXPECT_EQ(pool.Threads(), threads);
        std::vector<std::atomic<int>> runs(1000);
        std::atomic<bool> executorInRange{true};
        pool.ParallelFor(1000, [&](int index, int executor) {
            runs[static_cast<std::size_t>(index)]++;
            // Executor numbers stay in 0..threads - 1, so they can index an array with one element
            // per thread.
            if (executor < 0 || executor >= threads) executorInRange = false;
        });
        for (const auto& count : runs) EXPECT_EQ(count, 1);
        EXPECT_TRUE(executorInRange);
        // With a count of 0 the body must not be called at all.
        pool.ParallelFor(0, [](int, int) { FAIL(); });
    }
}

TEST(ThreadPool, ParallelFor_ThrowFromAnyIndex_ReachesTheCallerAndStopsTheLoop)
{
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        TThreadPool pool(threads);
        std::atomic<int> started{0};
        try {
            pool.ParallelFor(100000, [&](int index, int) {
                ++started;
                if (index == 300) throw TBatchFailure("index 300");
                // The first index to throw here is 301 = 43 * 7. With several threads it may fail
                // before 300 does, and the different exception type shows which of the two was
                // passed on.
                if (index > 300 && index % 7 == 0) throw TBatchCancelled();
            });
            FAIL() << "no exception";
        } catch (const TBatchFailure& failure) {
            EXPECT_EQ(std::string(failure.what()), "index 300");  // the lowest failing index wins
        } catch (const TBatchCancelled&) {
            FAIL() << "a later index's exception won";
        }
        EXPECT_LT(started, 100000);  // handing out stopped
        // The pool still works afterwards.
        std::atomic<int> after{0};
        pool.ParallelFor(10, [&](int, int) { ++after; });
        EXPECT_EQ(after, 10);
    }
}

// An ordered loop that records its claims and finishes; finish stops at `stopAt` when given.
struct TOrderedRecord {
    // The steps capture this, so the record must stay in place and outlive the loop that uses
    // them.
    explicit TOrderedRecord(int items, int stopAt = -1)
    {
        worked.assign(static_cast<std::size_t>(items), 0);
        // claim, finish and abandon write their vectors without a lock, which relies on RunInOrder
        // not running the same one of them on two threads at once. Only work runs in parallel and
        // takes the mutex.
        steps.claim = [this](int item, int) { claimed.push_back(item); };
        steps.work = [this](int item, int) {
            std::lock_guard lock(workedLock);
            worked[static_cast<std::size_t>(item)]++;
        };
        steps.finish = [this, stopAt](int item) {
            // Read without the lock: the item's work must be complete, and visible to this thread,
            // before finish is called.
            EXPECT_EQ(worked[static_cast<std::size_t>(item)], 1);
            finished.push_back(item);
            // Thrown after the item is recorded, so a stop at 40 leaves 41 finished items, 0..40.
            if (item == stopAt) throw TBatchCancelled();
        };
        steps.abandon = [this](int item) { abandoned.push_back(item); };
    }

    TOrderedSteps steps;
    std::vector<int> claimed;
    std::vector<int> finished;
    std::vector<int> abandoned;
    std::vector<int> worked;
    std::mutex workedLock;
};

TEST(ThreadPool, RunInOrder_FinishesInItemOrderAndClaimsInOrder)
{
    for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        TThreadPool pool(threads);
        TOrderedRecord record(500);
        RunInOrder(pool, 500, record.steps);
        std::vector<int> expected(500);
        for (int i = 0; i < 500; ++i) expected[static_cast<std::size_t>(i)] = i;
        // Comparing whole vectors shows a missing or repeated item as well as a wrong order.
        EXPECT_EQ(record.claimed, expected);
        EXPECT_EQ(record.finished, expected);
        EXPECT_TRUE(record.abandoned.empty());
    }
}

TEST(ThreadPool, RunInOrder_StopAtAFinish_AbandonsEveryItemClaimedPastIt)
{
    for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        TThreadPool pool(threads);
        TOrderedRecord record(1000, 40);
        // Work past the stop is slow, so a caller starved by a busy machine still finishes 40 long
        // before the workers could claim every item.
        record.steps.work = [work = record.steps.work](int item, int worker) {
            if (item > 40) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // This is the copy captured before the assignment replaced the function; calling
            // record.steps.work here would recurse without end.
            work(item, worker);
        };
        EXPECT_THROW(RunInOrder(pool, 1000, record.steps), TBatchCancelled);
        ASSERT_EQ(record.finished.size(), 41u);
        EXPECT_EQ(record.finished.back(), 40);
        // Exactly the items claimed after 40, in order; claims are in order.
        ASSERT_GE(record.claimed.size(), 41u);
        // The first 41 claims are the items that finished. Item 40 is among them although its
        // finish threw, so it must not be abandoned as well. The size check above keeps begin() +
        // 41 inside the vector.
        const std::vector<int> expected(record.claimed.begin() + 41, record.claimed.end());
        EXPECT_EQ(record.abandoned, expected);
        EXPECT_LT(record.claimed.size(), 1000u);
    }
}

TEST(ThreadPool, RunInOrder_ThrowInAWork_ReachesTheCallerAtThatItem)
{
    for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        TThreadPool pool(threads);
        std::vector<int> finished;
        // claim and abandon stay unset, so RunInOrder has to accept steps without them.
        TOrderedSteps steps;
        steps.work = [](int item, int) {
            // Item 60 may fail on another thread before the loop gets to 25. Its failure must wait
            // for its turn in item order, so 25 is the one reported.
            if (item == 25 || item == 60) throw TBatchFailure("item " + std::to_string(item));
        };
        steps.finish = [&](int item) { finished.push_back(item); };
        try {
            RunInOrder(pool, 200, steps);
            FAIL() << "no exception";
        } catch (const TBatchFailure& failure) {
            EXPECT_EQ(std::string(failure.what()), "item 25");
        }
        EXPECT_EQ(finished.size(), 25u);  // items 0..24, none past the failure
    }
}

TEST(ThreadPool, SubmittedTask_RunsOnceAndItsFailureReachesWait)
{
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        TThreadPool pool(threads);
        std::atomic<int> runs{0};
        TPendingTask ok = pool.Submit([&] { ++runs; });
        // Submit is not expected to throw, even with one thread: the failure is stored in the
        // pending task until Wait.
        TPendingTask failing = pool.Submit([&] {
            ++runs;
            throw TBatchFailure("write failed");
        });
        ok.Wait();
        EXPECT_THROW(failing.Wait(), TBatchFailure);
        EXPECT_EQ(runs, 2);
        failing.Wait();  // a second wait has nothing left to report
    }
}

TEST(ThreadPool, TaskQueuedBehindABusyWorker_RunsOnTheWaitingCaller)
{
    // Two threads are the caller and one worker, so a single blocked task occupies all the help
    // there is.
    TThreadPool pool(2);
    std::atomic<bool> release{false};
    std::atomic<bool> busyStarted{false};
    TPendingTask busy = pool.Submit([&] {
        // The test goes on only after this flag is set. Otherwise the worker could still be free
        // to take the queued task, and the check of the thread it ran on would prove nothing.
        busyStarted = true;
        while (!release) std::this_thread::yield();
    });
    while (!busyStarted) std::this_thread::yield();
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ranOn;
    TPendingTask queued = pool.Submit([&] { ranOn = std::this_thread::get_id(); });
    TPendingTask failing = pool.Submit([] { throw TBatchFailure("queued"); });
    queued.Wait();  // the only worker is busy until after this returns
    EXPECT_EQ(ranOn, caller);
    EXPECT_THROW(failing.Wait(), TBatchFailure);  // run here too, its failure kept for Wait
    // Has to come before busy.Wait(), which would otherwise wait forever on a task that spins
    // until release is set.
    release = true;
    busy.Wait();
}

}  // namespace
}  // namespace plenvora
