/*
 * Lets callers on any thread queue HTTP requests that run on a pool of workers, reusing a capped
 * set of work items. Request and GetFileDownload build a URL from a stored server address, and
 * Queue reserves an item through TakeItem, fills it under m_lock and pushes it to the pool.
 * RunItem runs the item on a worker and frees its slot through Release. m_lock guards the server
 * map, the slots and the settings, and m_itemFreed is signalled whenever a slot frees, so blocked
 * downloads and WaitIdle can check again. The destructor raises the stop flag before it stops the
 * pool, so waiters and running transfers both see it.
 */
#include "QXHttpClient.h"

#include <curl/curl.h>

#include <mutex>

void QXHttpClient::GlobalInit()
{
    // libcurl's global start-up is not thread-safe and must run once before any handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QXHttpClient::QXHttpClient()
{
    GlobalInit();
    // Reserving the full count up front means the push_back in TakeItem never reallocates the slot
    // array while m_lock is held.
    m_items.reserve(kMaxItems);
    // RunItem runs each pushed item on a worker and frees the item's slot itself; Release is also
    // handed to the pool as its second callable.
    m_pool = std::make_unique<QXASQMTPool<QXHttpWorkItem*>>(
        [this](QXHttpWorkItem* item) { return RunItem(item); },
        [this](QXHttpWorkItem* item) { Release(item); });
}

QXHttpClient::~QXHttpClient()
{
    // Raised first: a GetFileDownload loop waiting for an item then returns -1, and OnProgress in
    // transfers that are running aborts them, because every item holds a pointer to this flag.
    m_bStopping = true;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Notifying under m_lock wakes waiters at once rather than at the end of their 100 ms
        // wait.
        m_itemFreed.notify_all();
    }
    // Release only clears the busy mark, so the items Stop hands back are never given a callback.
    for (QXHttpWorkItem* item : m_pool->Stop())
        Release(item);
    m_pool.reset();
}

int QXHttpClient::SetServerURL(int nServer, const QXString& sAddress)
{
    // An empty address is refused and leaves any address stored earlier under that number.
    if (sAddress.IsEmpty())
        return -1;
    std::lock_guard<std::mutex> lock(m_lock);
    // Any number is accepted, but this class reads only kRequestServer in Request and
    // kDownloadServer in GetFileDownload.
    m_servers[nServer] = sAddress;
    return 1;
}

QXString QXHttpClient::GetServerURL(int nServer) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_servers.find(nServer);
    return it == m_servers.end() ? QXString() : it->second;
}

void QXHttpClient::SetTimeouts(const QXHttpTimeouts& timeouts)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Items copy the limits in Fill, so a request already queued keeps the old ones.
    m_timeouts = timeouts;
}

QXHttpTimeouts QXHttpClient::GetTimeouts() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_timeouts;
}

void QXHttpClient::SetCaBundle(const QXString& sPath)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_sCaBundle = sPath;
}

QXString QXHttpClient::GetCaBundle() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sCaBundle;
}

QXHttpWorkItem* QXHttpClient::TakeItem()
{
    // Items are created on demand, and each takes its position in m_items as its request index, so
    // the index returned to callers is also the slot index in Queue and Release. The first call
    // makes item 0. Once 257 exist, the scan reuses the lowest free slot, and null comes back when
    // all 257 are busy.
    if (m_items.size() < static_cast<size_t>(kMaxItems)) {
        Slot slot;
        slot.item = std::make_unique<QXHttpWorkItem>(static_cast<int>(m_items.size()), &m_bStopping);
        slot.busy = true;
        m_items.push_back(std::move(slot));
        return m_items.back().item.get();
    }
    for (Slot& slot : m_items) {
        if (!slot.busy) {
            slot.busy = true;
            return slot.item.get();
        }
    }
    return nullptr;
}

int QXHttpClient::Queue(const QXString& sURL, const QXHttpRequest& request, std::unique_lock<std::mutex>& lock)
{
    QXHttpWorkItem* item = TakeItem();
    if (!item)
        return -1;
    // Filled while m_lock is still held, so the timeouts and the CA bundle are read as one
    // consistent pair.
    item->Fill(sURL, request, m_timeouts, m_sCaBundle);
    const int index = item->GetReqIdx();
    m_nLastReqIdx = index;
    // The pool takes its own lock and may start the item at once: push without ours.
    lock.unlock();
    // Nothing is pushed once stopping has begun, so no new item enters a pool that is being
    // stopped.
    const bool pushed = !m_bStopping && m_pool->PushItem(item);
    lock.lock();
    if (!pushed) {
        // The item never reached the pool, so no Release will come for it: the reservation is
        // undone here, and waiters are woken to try again.
        m_items[static_cast<size_t>(index)].busy = false;
        m_itemFreed.notify_all();
        return -1;
    }
    return index;
}

int QXHttpClient::Request(const QXHttpRequest& request)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const auto it = m_servers.find(kRequestServer);
    // Without a registered address there is no URL at all, whatever the path.
    QXString url;
    if (it != m_servers.end() && !it->second.IsEmpty())
        url = request.sPath.IsEmpty() ? it->second : QXString::Format(u"%s/%s", it->second, request.sPath);
    return Queue(url, request, lock);
}

int QXHttpClient::GetFileDownload(const QXStringArray& names, const QXHttpCallback& callback, void* pContext,
                                  intptr_t nParam1, intptr_t nParam2)
{
    if (names.empty())
        return -1;
    // Every name shares this one request, with the same callback, context and params; only the
    // reqidx in the reply's description tells them apart.
    QXHttpRequest request;
    request.nReqType = QXHttpWorkItem::kReqGet;
    request.nDataType = QXHttpWorkItem::kDataFile;
    request.callback = callback;
    request.pContext = pContext;
    request.nParam1 = nParam1;
    request.nParam2 = nParam2;

    int last = -1;
    std::unique_lock<std::mutex> lock(m_lock);
    for (const QXString& name : names) {
        // Looked up again for each name, because waiting releases m_lock, so an address changed
        // between names applies to the names that follow.
        const auto it = m_servers.find(kDownloadServer);
        const QXString base = it == m_servers.end() ? QXString() : it->second;
        const QXString url = base.IsEmpty() ? QXString() : QXString::Format(u"%s/%s", base, name);
        for (;;) {
            // Names queued before the stop keep running, but the call still returns -1.
            if (m_bStopping)
                return -1;
            const int index = Queue(url, request, lock);
            if (index >= 0) {
                last = index;
                break;
            }
            // Every item is busy: wait for one to end (woken early when one does).
            m_itemFreed.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    // Never -1 here, because the list is not empty and every name was queued; this is the index of
    // the last name.
    return last;
}

int QXHttpClient::GetLastReqIdx() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nLastReqIdx;
}

size_t QXHttpClient::GetItemCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_items.size();
}

size_t QXHttpClient::GetBusyCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    size_t busy = 0;
    for (const Slot& slot : m_items)
        busy += slot.busy ? 1 : 0;
    return busy;
}

bool QXHttpClient::WaitIdle(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate is checked again on every notify from Release, and at once on entry, so with
    // no busy slot the call returns true without waiting.
    return m_itemFreed.wait_for(lock, limit, [this] {
        for (const Slot& slot : m_items)
            if (slot.busy)
                return false;
        return true;
    });
}

void QXHttpClient::Release(QXHttpWorkItem* item)
{
    if (!item)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    const size_t index = static_cast<size_t>(item->GetReqIdx());
    // The index is the slot position given in TakeItem; the bounds check makes a foreign item a
    // no-op apart from the notify.
    if (index < m_items.size())
        m_items[index].busy = false;
    m_itemFreed.notify_all();
}

bool QXHttpClient::RunItem(QXHttpWorkItem* item)
{
    if (!item)
        return false;
    // Run delivers the outcome callback before it returns, so the slot is not reused while the
    // requester is still being handed its result.
    const bool ok = item->Run();
    // Busy until the run has ended, callback included.
    Release(item);
    return ok;
}
