#pragma once

#include "QXHttpReply.h"
#include "QXHttpRequest.h"
#include "QXHttpTimeouts.h"
#include "QXHttpWorkItem.h"
#include "common/QXASQMTPool.h"
#include "common/QXArray.h"
#include "common/QXMap.h"
#include "common/QXString.h"
#include "common/QXStringArray.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// Runs HTTP requests in the background on its own pool of four workers and hands each
// result to the requester's callback, on the worker. Requests are made from any thread.
//
// Work items are owned by the client and reused: up to kMaxItems exist, and once that
// many exist a request takes the first item that is not busy, or is refused.
class QXHttpClient {
public:
    static constexpr int kMaxItems = 257;
    static constexpr int kDownloadServer = 3;
    static constexpr int kRequestServer = 1;

    QXHttpClient();
    // Stops the pool: transfers under way end early (and report), requests still waiting
    // are dropped without a callback.
    virtual ~QXHttpClient();
    QXHttpClient(const QXHttpClient&) = delete;
    QXHttpClient& operator=(const QXHttpClient&) = delete;

    // libcurl's process-wide start-up, done once; the client calls it itself.
    static void GlobalInit();

    // Stores the base address under the number, replacing an earlier one; 1, or -1 for an
    // empty address (nothing stored).
    int SetServerURL(int nServer, const QXString& sAddress);
    QXString GetServerURL(int nServer) const;

    // Settings that apply to requests made after the call.
    void SetTimeouts(const QXHttpTimeouts& timeouts);
    QXHttpTimeouts GetTimeouts() const;
    // A PEM file of extra certificate authorities trusted besides the system's, for a
    // private update server; empty for none.
    void SetCaBundle(const QXString& sPath);
    QXString GetCaBundle() const;

    // Queues a request to server 1 (joined with the request's path); returns the item's
    // request index, or -1 when no item could be had.
    int Request(const QXHttpRequest& request);
    // Queues a raw download (GET, data type File) of each name from server 3, in order,
    // waiting for a free item when all are busy. Returns the request index of the last
    // item queued, or -1 for an empty list or when the client stops while waiting.
    int GetFileDownload(const QXStringArray& names, const QXHttpCallback& callback, void* pContext,
                        intptr_t nParam1 = 0, intptr_t nParam2 = 0);

    int GetLastReqIdx() const;
    size_t GetItemCount() const;
    size_t GetBusyCount() const;
    // Waits until no item is busy; false when the limit passed first.
    bool WaitIdle(std::chrono::milliseconds limit);

private:
    struct Slot {
        std::unique_ptr<QXHttpWorkItem> item;
        bool busy = false;
    };

    // Under m_lock: reserves an item (marks it busy), or null when none can be had.
    QXHttpWorkItem* TakeItem();
    int Queue(const QXString& sURL, const QXHttpRequest& request, std::unique_lock<std::mutex>& lock);
    void Release(QXHttpWorkItem* item);
    bool RunItem(QXHttpWorkItem* item);

    mutable std::mutex m_lock; // guards everything below but the stop flag and the pool
    std::condition_variable m_itemFreed;
    QXMap<int, QXString> m_servers;
    QXArray<Slot> m_items; // index = request index
    int m_nLastReqIdx = -1;
    QXHttpTimeouts m_timeouts;
    QXString m_sCaBundle;

    std::atomic<bool> m_bStopping{false};
    std::unique_ptr<QXASQMTPool<QXHttpWorkItem*>> m_pool;
};
