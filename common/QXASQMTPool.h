#pragma once

#include "QXASQueue.h"
#include "QXList.h"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A fixed set of four workers that run pushed items one at a time each. An item that
// finds an idle worker starts at once; the others wait in a pending list and start
// strictly in push order, each on the first worker that finishes. A worker that
// finishes takes the head of the pending list itself, so no item waits while a worker
// is idle. The pool never deletes an item: what its run does with it is the owner's
// business, and items that never ran are handed back at stop.
template <typename T>
class QXASQMTPool {
public:
    static constexpr size_t kWorkers = 4;
    using RunFunction = std::function<bool(T)>;
    using DisposeFunction = std::function<void(T)>;

    // dispose (optional) receives, at destruction, every item that was pushed but never
    // ran; without it such items are dropped.
    explicit QXASQMTPool(RunFunction run, DisposeFunction dispose = {})
        : m_run(std::move(run)), m_dispose(std::move(dispose))
    {
        m_slots.reserve(kWorkers);
        for (size_t i = 0; i < kWorkers; ++i)
            m_slots.push_back(std::make_unique<QXASQueue<T>>());
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& slot : m_slots)
            slot->thread = std::thread(&QXASQMTPool::WorkerLoop, this, slot.get());
    }

    virtual ~QXASQMTPool()
    {
        QXList<T> left = Stop();
        if (m_dispose)
            for (T& item : left)
                m_dispose(item);
    }

    QXASQMTPool(const QXASQMTPool&) = delete;
    QXASQMTPool& operator=(const QXASQMTPool&) = delete;

    // Hands the item to the first idle worker or appends it to the pending list.
    // Returns false, keeping nothing, once the pool has stopped.
    bool PushItem(T item)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_running)
            return false;
        for (auto& slot : m_slots) {
            if (!slot->busy) {
                Hand(*slot, item);
                return true;
            }
        }
        m_pending.push_back(item);
        return true;
    }

    // Stops the pool: running items finish, every thread has ended on return, and the
    // items that never started are handed back in push order. Later calls return nothing.
    QXList<T> Stop()
    {
        QXList<T> left;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_running)
                return left;
            m_running = false;
            for (auto& slot : m_slots) {
                if (slot->hasItem) {
                    left.push_back(slot->item);
                    slot->hasItem = false;
                    slot->busy = false;
                }
                slot->workEvent.notify_one();
            }
            left.splice(left.end(), m_pending);
        }
        for (auto& slot : m_slots)
            if (slot->thread.joinable())
                slot->thread.join();
        return left;
    }

    std::thread::id WorkerThreadId(size_t index) const { return m_slots.at(index)->thread.get_id(); }

    size_t PendingCount() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pending.size();
    }

private:
    void Hand(QXASQueue<T>& slot, T item)
    {
        slot.busy = true;
        slot.hasItem = true;
        slot.item = item;
        slot.workEvent.notify_one();
    }

    void WorkerLoop(QXASQueue<T>* slot)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            slot->workEvent.wait(lock, [&] { return slot->hasItem || !m_running; });
            if (!slot->hasItem)
                return;
            T item = slot->item;
            slot->hasItem = false;
            lock.unlock();
            m_run(item);
            lock.lock();
            slot->busy = false;
            if (m_running && !m_pending.empty()) {
                Hand(*slot, m_pending.front());
                m_pending.pop_front();
            }
        }
    }

    RunFunction m_run;
    DisposeFunction m_dispose;
    mutable std::mutex m_lock; // guards the pending list, the slots and the running flag
    bool m_running = true;
    QXList<T> m_pending;
    std::vector<std::unique_ptr<QXASQueue<T>>> m_slots;
};
