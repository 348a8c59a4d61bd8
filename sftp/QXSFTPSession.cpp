/*
 * Runs a session's queued commands and tears the session down. The constructor makes two
 * non-blocking eventfds and a worker pool that runs each item through QXSFTPWorkItem::Run.
 * queueCommand records each item in m_items and then hands it to the pool. A worker then calls
 * runCommand, which fills the thread-locals that tie its waits to the item and its connection
 * generation, and dispatches on the command. close cancels every listed item, wakes the waits and
 * stops the pool. It then frees the items that never ran, releases the connection and helpers, and
 * shuts the delegate gate, in that order.
 */
#include "QXSFTPSession.h"

#include "QXSFTPEventText.h"
#include "common/QXSimdState.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

QXSFTPSession::QXSFTPSession(const QXString& name, IQXSFTPDelegate* delegate, const QXSFTPSettings& settings)
    : m_sName(name), m_gate(delegate), m_settings(settings), m_helpers(settings)
{
    // Waits poll this fd next to the socket; a write from wakeWaits makes them look at
    // shouldGiveUp again.
    m_nWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_nReadWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_pool = std::make_unique<QXASQMTPool<QXSFTPWorkItem*>>(&QXSFTPWorkItem::Run);
}

QXSFTPSession::~QXSFTPSession()
{
    close();
    if (m_nWakeFd >= 0)
        ::close(m_nWakeFd);
    if (m_nReadWakeFd >= 0)
        ::close(m_nReadWakeFd);
}

void QXSFTPSession::close()
{
    // Set before the items are cancelled, so a wait that starts now already sees a reason to give
    // up and connectServer refuses to connect.
    m_bClosed = true;
    {
        std::lock_guard<std::mutex> lock(m_itemsLock);
        // Cancelled under m_itemsLock, so itemFinished on a worker cannot remove an item from the
        // list while it is walked.
        for (QXSFTPWorkItem* item : m_items)
            item->Cancel();
    }
    wakeWaits();
    // Running commands stop at their next step; the ones that never ran are dropped
    // without an event.
    for (QXSFTPWorkItem* item : m_pool->Stop()) {
        itemFinished(item);
        delete item;
    }
    // Only after the pool has stopped, so no worker can still be inside a libssh2 call when the
    // connection is freed.
    doReleaseCon();
    m_helpers.closeAll();
    m_gate.Close();
}

void QXSFTPSession::detachDelegate()
{
    m_gate.Close();
}

void QXSFTPSession::setDelegate(IQXSFTPDelegate* delegate)
{
    m_gate.Replace(delegate);
}

bool QXSFTPSession::isWorkerThread() const
{
    const auto self = std::this_thread::get_id();
    // Compares against each of the pool's kWorkers thread ids; a thread outside the pool gives
    // false.
    for (size_t i = 0; i < QXASQMTPool<QXSFTPWorkItem*>::kWorkers; ++i)
        if (m_pool->WorkerThreadId(i) == self)
            return true;
    return false;
}

void QXSFTPSession::sendConnEvent(uint8_t status, uint8_t cmd, const std::string& json)
{
    m_gate.Deliver(status, cmd, QXSFTPEvt::Session, json.c_str());
}

void QXSFTPSession::sendSessionEvent(uint8_t cmd, uint8_t status, int errCode, const QXString& errMsg)
{
    sendConnEvent(status, cmd, QXSFTPEventText::SessionEvent(errCode, errMsg));
}

QXString QXSFTPSession::queueCommand(int cmd, const QXString& path1, const QXString& path2, bool flagA, bool flagB,
                                     const QXString& path3)
{
    // Never waits for the I/O lock: a request must not hang on a command that waits on
    // the server.
    if (!m_bSftpReady) {
        // The refusal carries the requested command as its cmd, so the caller can tell which
        // request failed.
        sendSessionEvent(static_cast<uint8_t>(cmd), QXSFTPStatus::Failure, QXSFTPErr::NotInit, u"SFTP session not init!!");
        return QXString();
    }
    // Listed before it is pushed, so cancelWorkItem and close can already reach it while it waits
    // in the queue.
    auto* item = new QXSFTPWorkItem(this, cmd, this);
    item->m_sPath1 = path1;
    item->m_sPath2 = path2;
    item->m_sPath3 = path3;
    item->m_bFlagA = flagA;
    item->m_bFlagB = flagB;
    {
        std::lock_guard<std::mutex> lock(m_itemsLock);
        m_items.push_back(item);
    }
    // Read before the push: once queued, a worker may run and finish the item at any time.
    const QXString id = item->m_sItemId;
    // A refused push undoes the listing and frees the item here; the caller gets the empty id.
    if (!m_pool->PushItem(item)) {
        itemFinished(item);
        delete item;
        return QXString();
    }
    return id;
}

bool QXSFTPSession::cancelWorkItem(const QXString& itemId)
{
    std::lock_guard<std::mutex> lock(m_itemsLock);
    for (QXSFTPWorkItem* item : m_items) {
        if (item->m_sItemId == itemId) {
            // Cancelled while m_itemsLock is held, so the item cannot be finished and removed in
            // between; wakeWaits makes a wait already under way notice it.
            item->Cancel();
            wakeWaits();
            return true;
        }
    }
    return false;
}

void QXSFTPSession::itemFinished(QXSFTPWorkItem* item)
{
    std::lock_guard<std::mutex> lock(m_itemsLock);
    m_items.remove(item);
}

void QXSFTPSession::runCommand(QXSFTPWorkItem& item)
{
    // The worker may carry the state of the thread that made the session, or of the
    // delegate's code of a former command (see QXSimdState).
    QXSimdState::ClearUpperHalves();
    t_pItem = &item;
    // The generation is copied at the start, so connectionUsable can refuse a connection made
    // after this command began.
    t_nItemGeneration = m_nGeneration;
    // Stays -1 unless this thread is found among the pool's workers; only then does
    // openWorkerChannel have a slot to use.
    t_nWorker = -1;
    t_bChannelRetired = false;
    for (size_t i = 0; i < QXASQMTPool<QXSFTPWorkItem*>::kWorkers; ++i)
        if (m_pool->WorkerThreadId(i) == std::this_thread::get_id())
            t_nWorker = static_cast<int>(i);
    // Opened before any command runs; an unknown command number runs nothing but still gets the
    // channel opened.
    openWorkerChannel();
    switch (item.m_nCmd) {
    case QXSFTPCmd::ListDir: cmdListDir(item); break;
    case QXSFTPCmd::Upload: cmdUpload(item); break;
    case QXSFTPCmd::Download: cmdDownload(item); break;
    case QXSFTPCmd::RemoteCopy: cmdRemoteCopy(item); break;
    case QXSFTPCmd::DeleteDir: cmdDeleteDir(item); break;
    default: break;
    }
    // Cleared so that waits made later on this thread are not tied to a finished item.
    t_pItem = nullptr;
}

void QXSFTPSession::onWorkItemEvent(const QXString& itemId, uint8_t workEvt, uint8_t status, uint8_t cmd, bool failed,
                                    const char* json)
{
    // The name is only for the debug line; any event other than Start or End is logged as Process.
    const char16_t* name = workEvt == QXSFTPEvt::Start ? u"Start" : (workEvt == QXSFTPEvt::End ? u"End" : u"Process");
    CQXLogMng::GetInstance().LogDebug(u"WorkItem[%s](%s,%s)", itemId, name, failed ? u"Failed" : u"Success");
    m_gate.Deliver(status, cmd, workEvt, json);
}
