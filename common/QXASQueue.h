#pragma once

#include <condition_variable>
#include <thread>

// One worker slot of QXASQMTPool. All fields are guarded by the pool's lock.
template <typename T>
struct QXASQueue {
    std::thread thread;
    std::condition_variable workEvent; // an item, or the stop request, waits for this worker
    bool busy = false;                 // from hand-over until the worker has finished the item
    bool hasItem = false;              // an item has been handed over and not yet taken
    T item{};
};
