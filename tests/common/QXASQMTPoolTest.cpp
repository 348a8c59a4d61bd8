/*
 * Tests for QXASQMTPool: items are pushed and run by a callback on four worker threads. Harness
 * makes each run block until the test opens that item's gate. It records which items started and
 * on which thread, so the test controls exactly when workers free up. The tests check that the
 * first four items start at once in worker order, that pending items start in push order, and that
 * Stop waits for running items and hands back pending ones without disposing them. A run may also
 * push into its own pool.
 */
#include "common/QXASQMTPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <semaphore>
#include <vector>

namespace {

// Items are indices; each one blocks in its run until the test releases its gate.
struct Harness {
    // Item values index the gates, so every real item must lie in 0 to 15.
    static constexpr int kItems = 16;
    std::mutex lock;
    std::vector<int> started;
    std::map<int, std::thread::id> threadOf;
    // binary_semaphore cannot be moved, so each one is kept behind a unique_ptr that the vector
    // can hold.
    std::vector<std::unique_ptr<std::binary_semaphore>> gates;
    std::vector<std::unique_ptr<std::binary_semaphore>> startedSignal;

    Harness()
    {
        for (int i = 0; i < kItems; ++i) {
            gates.push_back(std::make_unique<std::binary_semaphore>(0));
            startedSignal.push_back(std::make_unique<std::binary_semaphore>(0));
        }
    }

    bool run(int item)
    {
        // Negative items are probes: they return false at once and never touch the gates, whose
        // index -1 would be out of range.
        if (item < 0)
            return false;
        {
            std::lock_guard<std::mutex> g(lock);
            started.push_back(item);
            threadOf[item] = std::this_thread::get_id();
        }
        // The signal comes before the wait on the gate, so waitStarted returns while the run is
        // still blocked.
        startedSignal[item]->release();
        gates[item]->acquire();
        return true;
    }
    void waitStarted(int item) { startedSignal[item]->acquire(); }
    void release(int item) { gates[item]->release(); }
    std::vector<int> startedSoFar()
    {
        std::lock_guard<std::mutex> g(lock);
        return started;
    }
};

} // namespace

TEST(QXASQMTPool, FourStartAtOnceInWorkerOrderAndTheFifthTakesTheFirstFreeWorker)
{
    Harness h;
    QXASQMTPool<int> pool([&](int i) { return h.run(i); });
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pool.PushItem(i));
    for (int i = 0; i < 4; ++i)
        h.waitStarted(i);
    EXPECT_EQ(pool.PendingCount(), 1u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(h.threadOf[i], pool.WorkerThreadId(static_cast<size_t>(i))) << "item " << i;

    // Freeing item 2 frees worker 2, which must be the one to take the pending item 4.
    h.release(2);
    h.waitStarted(4);
    EXPECT_EQ(h.threadOf[4], pool.WorkerThreadId(2));
    EXPECT_EQ(pool.PendingCount(), 0u);
    // All remaining gates are opened, so the workers can finish before the pool is destroyed.
    for (int i : {0, 1, 3, 4})
        h.release(i);
}

TEST(QXASQMTPool, PendingItemsStartInPushOrder)
{
    Harness h;
    QXASQMTPool<int> pool([&](int i) { return h.run(i); });
    for (int i = 0; i < 10; ++i)
        pool.PushItem(i);
    for (int i = 0; i < 4; ++i)
        h.waitStarted(i);
    // Free the workers in an order unrelated to the items' order; pending items must
    // still start 4, 5, 6, ...
    const int freeOrder[] = {3, 0, 2, 1, 4, 5, 6, 7, 8, 9};
    int nextPending = 4;
    // Each release is followed by waiting for the next pending item, so every pending item starts
    // at a known moment. The last six releases just let items 4 to 9 finish.
    for (int item : freeOrder) {
        h.release(item);
        if (nextPending < 10)
            h.waitStarted(nextPending++);
    }
    pool.Stop();
    std::vector<int> order = h.startedSoFar();
    ASSERT_EQ(order.size(), 10u);
    // The first four start together, in any order; the rest strictly as pushed.
    std::sort(order.begin(), order.begin() + 4);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(QXASQMTPool, StopWaitsForARunningItem)
{
    std::latch entered(1);
    std::binary_semaphore gate(0);
    std::atomic<bool> finished{false};
    QXASQMTPool<int> pool([&](int) {
        entered.count_down();
        gate.acquire();
        finished = true;
        return true;
    });
    pool.PushItem(1);
    entered.wait();
    // Stop blocks while the item runs, so it is called on another thread, and the gate is opened
    // only afterwards.
    auto stopping = std::async(std::launch::async, [&] { return pool.Stop(); });
    gate.release();
    // Nothing was pending, so Stop hands back an empty list.
    EXPECT_TRUE(stopping.get().empty());
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(pool.PushItem(2)) << "a stopped pool takes nothing";
}

TEST(QXASQMTPool, ItemsPendingAtStopAreNeverRunAndAreHandedBack)
{
    Harness h;
    std::vector<int> disposed;
    {
        QXASQMTPool<int> pool([&](int i) { return h.run(i); }, [&](int i) { disposed.push_back(i); });
        for (int i = 0; i < 7; ++i)
            pool.PushItem(i);
        for (int i = 0; i < 4; ++i)
            h.waitStarted(i);

        std::promise<QXList<int>> handedBack;
        // Stop blocks here until the four running items are released below.
        std::thread stopper([&] { handedBack.set_value(pool.Stop()); });
        // Probe (bounded) until the stop has taken effect; accepted probes wait pending too.
        int probes = 0;
        // Every push accepted before the stop takes effect queues a -1 behind items 4, 5 and 6.
        // The bound keeps the loop from spinning forever if the stop never happens.
        while (pool.PushItem(-1) && probes < 1000000)
            ++probes;
        ASSERT_LT(probes, 1000000);
        for (int i = 0; i < 4; ++i)
            h.release(i);
        stopper.join();
        QXList<int> left = handedBack.get_future().get();
        std::vector<int> expected{4, 5, 6};
        // The handed-back list is therefore 4, 5, 6 followed by one -1 per accepted probe.
        expected.insert(expected.end(), static_cast<size_t>(probes), -1);
        EXPECT_EQ(std::vector<int>(left.begin(), left.end()), expected);
    }
    std::vector<int> ran = h.startedSoFar();
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(disposed.empty()) << "items already handed back are not disposed again";
}

TEST(QXASQMTPool, ARunMayPushIntoItsOwnPool)
{
    std::latch done(3);
    // The run needs the pool's own address, which exists only after construction. The pointer is
    // therefore filled in before the first push.
    QXASQMTPool<int>* self = nullptr;
    QXASQMTPool<int> pool([&](int i) {
        // Item 0 pushes 1 and item 1 pushes 2, so three runs count the latch down. Pushing from
        // inside a run must not block the worker.
        if (i < 2)
            self->PushItem(i + 1);
        done.count_down();
        return true;
    });
    self = &pool;
    pool.PushItem(0);
    done.wait();
}
