#include "CSessionTransfers.h"

#include "CSessionController.h"
#include "IQXTransferHost.h"
#include "QXFrameNotifyEvent.h"
#include "QXJsonMember.h"
#include "QXSessionLog.h"

#include "common/CQXFileMng.h"
#include "common/QXPath.h"
#include "sftp/QXSFTPClient.h"
#include "sftp/QXSFTPCodes.h"
#include "sftp/QXSFTPEventText.h"

#include <QCoreApplication>
#include <QPointer>

#include <rapidjson/pointer.h>

#include <algorithm>
#include <vector>

namespace {

// "info"."total" and the like: decimal texts; missing or malformed ones are 0.
uint64_t CountOf(const Json::Value& doc, const char* name)
{
    if (!doc.isObject() || !doc["info"].isObject())
        return 0;
    const Json::Value& v = doc["info"][name];
    if (v.isUInt64())
        return v.asUInt64();
    if (!v.isString())
        return 0;
    const std::string s = v.asString();
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

constexpr size_t kListed = 20; // names listed in a message, the rest counted

// What the engine-call thread found for a remote folder.
constexpr int kFolderThere = 0;
constexpr int kFolderNotMade = 1;
constexpr int kNoSession = 2;

} // namespace

CSessionTransfers::CSessionTransfers(QXSFTPClient& client, const QXString& frameName, const QXString& sessionName,
                                     const QXString& host, CSessionController* controller, IQXTransferHost& view,
                                     QObject* parent)
    : QObject(parent), m_client(client), m_sFrameName(frameName), m_sSessionName(sessionName), m_sHost(host),
      m_pController(controller), m_view(view)
{
    m_repaint.setSingleShot(true);
    m_repaint.setInterval(kRepaintMs);
    connect(&m_repaint, &QTimer::timeout, this, [this] {
        if (m_bRunning)
            m_view.ShowProgress(m_progress);
    });
}

CSessionTransfers::~CSessionTransfers() = default;

void CSessionTransfers::PostNotify(int32_t code, int64_t argument)
{
    if (m_pController)
        QCoreApplication::postEvent(m_pController, new QXFrameNotifyEvent(code, argument));
}

void CSessionTransfers::PostStart(int32_t code)
{
    PostNotify(code, 1 | (static_cast<int64_t>(m_bShowProgress ? 1 : 0) << 16));
}

void CSessionTransfers::TellRefusals()
{
    const QXString text = m_builder.TakeRefusalText();
    if (!text.IsEmpty())
        m_view.ShowMessage(text);
}

void CSessionTransfers::OnRequest(const QXString& type, const QXString& /*subType*/, const std::string& json)
{
    if (type == u"upload")
        BuildUpload(json);
    else if (type == u"download")
        BuildDownload(json);
}

void CSessionTransfers::BuildUpload(const std::string& json)
{
    const QXTransferRequest::Selection selection = QXTransferRequest::ReadSelection(json);
    if (!selection.parsed) {
        QXSessionLog::File(u"upload Request Json Read Failed");
        return;
    }
    m_builder.BuildUpload(selection, m_view.GetPanePath(1));
    TellRefusals();
    m_bShowProgress = selection.frontQueue;
    PostStart(QXFrameNotifyEvent::StartUpload);
}

void CSessionTransfers::BuildDownload(const std::string& json)
{
    const QXTransferRequest::Selection selection = QXTransferRequest::ReadSelection(json);
    if (!selection.parsed) {
        QXSessionLog::File(u"download Request Json Read Failed");
        return;
    }
    // Fixed now: the user may move either pane before a folder's listing arrives.
    const QXString localFolder = m_view.GetPanePath(0);
    const QXString prefix = m_builder.NewPrefix();
    for (size_t i = 0; i < selection.entries.size(); ++i) {
        const QXTransferRequest::Entry& e = selection.entries[i];
        if (e.isFile) {
            m_builder.AddDownloadItem(QXTransferRequest::ItemId(prefix, i), localFolder, e.path, e.name);
            continue;
        }
        const QXString target = QXPath::Join(localFolder, e.name);
        if (target.IsEmpty()) {
            m_builder.Refuse(e.path, localFolder.IsEmpty() ? u"no local folder is open"
                                                           : u"the name is not one entry of a folder");
            continue;
        }
        // Hidden entries belong to a folder as much as the others (an upload takes them too).
        const QXString listId = m_client.reqRemoteDir(m_sFrameName, e.path, true, true);
        if (!listId.IsEmpty())
            m_pending[listId] = PendingFolder{target, e.path};
    }
    TellRefusals();
    m_bShowProgress = selection.frontQueue;
    if (m_pending.empty()) {
        QXSessionLog::File(u"DownLoad Item Cnt = %d", static_cast<int>(m_queue.GetCount()));
        PostStart(QXFrameNotifyEvent::StartDownload);
    }
}

bool CSessionTransfers::OnListing(const QXString& itemId, const std::string& json)
{
    // A listing whose download was cancelled is not shown either.
    if (m_dropped.erase(itemId) > 0)
        return true;
    auto it = m_pending.find(itemId);
    if (it == m_pending.end())
        return false;
    const PendingFolder folder = it->second;
    m_pending.erase(it);
    rapidjson::Document doc;
    doc.Parse(json.c_str(), json.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        QXSessionLog::File(u"DirList Json Read Failed");
    } else {
        const rapidjson::Value* members = rapidjson::Pointer("/info/member").Get(doc);
        if (members && QXTransferRequest::HasEntries(*members))
            m_builder.ExpandDownloadFolder(folder.localTarget, folder.remoteRoot, *members);
        else
            m_builder.AddFolderItem(m_builder.NewPrefix() + u"0000", QXUpDownItem::Direction::Download,
                                    folder.localTarget, folder.remoteRoot);
        TellRefusals();
    }
    if (m_pending.empty()) {
        QXSessionLog::File(u"DownLoad Item Cnt = %d", static_cast<int>(m_queue.GetCount()));
        PostStart(QXFrameNotifyEvent::StartDownload);
    }
    return true;
}

void CSessionTransfers::OnListingEnd(const QXString& itemId)
{
    // A listing that failed or was cancelled gave no result; its error was shown. The
    // files queued beside it still go.
    m_dropped.erase(itemId);
    if (m_pending.erase(itemId) > 0 && m_pending.empty())
        PostStart(QXFrameNotifyEvent::StartDownload);
}

void CSessionTransfers::OnStartBatch(int32_t /*code*/, int64_t argument)
{
    if ((argument & 0xFFFF) != 1)
        return;
    m_bShowProgress = ((argument >> 16) & 0xFFFF) == 1;
    if (!m_bShowProgress)
        return;
    // A running batch takes the new items into its free places, and the rest as its
    // transfers end.
    if (m_bRunning)
        Fill();
    else
        StartBatch();
}

void CSessionTransfers::StartBatch()
{
    if (m_queue.GetCount() == 0)
        return;
    m_bRunning = true;
    ++m_nBatch;
    m_batchAlive = std::make_shared<std::atomic<bool>>(true);
    m_askedFolders.clear();
    m_folderFailures.clear();
    m_nNext = 0;
    m_nLookedAhead = 0;
    m_running.clear();
    m_notDone.clear();
    m_incomplete.clear();
    m_bFailed = false;
    m_sFailCode = QXString();
    m_sFailMsg = QXString();
    m_bCancel = false;
    m_bSentUpload = false;
    m_bSentDownload = false;
    m_remoteFolders.clear();
    // The overlay appears at once; later it is repainted at the coalesced pace, so a tree
    // of small files is not slowed by painting.
    ShowCurrent(true);
    Fill();
}

void CSessionTransfers::AskRemoteFolder(const QXString& folder)
{
    if (!m_askedFolders.insert(folder).second)
        return;
    QXSFTPClient* client = &m_client;
    QPointer<CSessionTransfers> self(this);
    const uint64_t batch = m_nBatch;
    const bool posted = m_pController && m_pController->RunEngineCall(
        [client, name = m_sFrameName, folder, alive = m_batchAlive] {
            // A batch that ended meanwhile makes nothing on the server.
            if (!alive->load())
                return kFolderNotMade;
            if (client->existsRemotePath(name, folder) || client->makeRemoteDirs(name, folder))
                return kFolderThere;
            return client->hasSession(name) ? kFolderNotMade : kNoSession;
        },
        [self, batch, folder](int outcome) {
            if (self)
                self->FolderChecked(batch, folder, outcome);
        });
    if (!posted) {
        // The window is closing.
        m_askedFolders.erase(folder);
        m_folderFailures[folder] = kNoSession;
    }
}

void CSessionTransfers::FolderChecked(uint64_t batch, const QXString& folder, int outcome)
{
    if (!m_bRunning || batch != m_nBatch || m_askedFolders.erase(folder) == 0)
        return;
    if (outcome == kFolderThere)
        m_remoteFolders.insert(folder);
    else
        m_folderFailures[folder] = outcome;
    Fill();
}

void CSessionTransfers::ShowCurrent(bool now)
{
    // The oldest running transfer holds the batch up: it is the one shown, and the count
    // tells how far the batch has got.
    size_t position = m_nNext;
    uint64_t total = 0, done = 0;
    if (!m_running.empty()) {
        position = m_running.begin()->first;
        total = m_running.begin()->second.total;
        done = m_running.begin()->second.done;
    }
    const QXUpDownItem* item = m_queue.GetAt(position);
    if (!item)
        return;
    const bool up = item->IsUpload();
    m_progress = QXTransferProgress::Make(QXTransferProgress::Title(m_sSessionName, m_sHost, up), m_queue.GetCount(),
                                          std::max(m_nNext, position + 1), up ? item->localPath : item->remotePath,
                                          up ? item->remotePath : item->localPath, total, done);
    if (now || !m_bOverlayShown) {
        m_bOverlayShown = true;
        m_repaint.stop();
        m_view.ShowProgress(m_progress);
    } else if (!m_repaint.isActive()) {
        m_repaint.start();
    }
}

const QXString& CSessionTransfers::RemoteFolderOf(const QXUpDownItem& item)
{
    return item.kind == QXUpDownItem::Kind::Folder ? item.remotePath : item.destFolder;
}

void CSessionTransfers::Fill()
{
    // Items start strictly in queue order.
    while (!m_bCancel && !m_bFailed && m_running.size() < kAtOnce && m_nNext < m_queue.GetCount()) {
        QXUpDownItem& item = *m_queue.GetAt(m_nNext);
        if (item.IsUpload())
            m_bSentUpload = true;
        else
            m_bSentDownload = true;
        // An upload's remote folder is checked once a batch, off this thread; the item
        // starts when the answer is in.
        if (item.IsUpload() && !m_remoteFolders.count(RemoteFolderOf(item))) {
            const QXString& folder = RemoteFolderOf(item);
            AskRemoteFolder(folder);
            const auto failure = m_folderFailures.find(folder);
            if (failure == m_folderFailures.end())
                break;
            // A folder item names its own folder; a file names the folder it goes into.
            if (failure->second == kNoSession && item.kind == QXUpDownItem::Kind::File)
                ItemFailed(m_nNext, u"-1", u"SFTP session not init!!", false);
            else
                ItemFailed(m_nNext, u"-3", QXString::Format(u"Folder could not be made!! (%s)", folder), false);
            ++m_nNext;
            continue;
        }
        if (item.kind == QXUpDownItem::Kind::Folder) {
            if (!item.IsUpload() && !CQXFileMng::GetInstance().MakeDirs(item.localPath))
                ItemFailed(m_nNext, u"-2", QXString::Format(u"Folder could not be made!! (%s)", item.localPath), false);
            ++m_nNext;
            continue;
        }
        QXString engineId;
        if (item.IsUpload()) {
            engineId = m_client.uploadFile(m_sFrameName, item.localPath, item.remotePath);
        } else {
            // A folder that cannot be made fails the download with the engine's own error.
            CQXFileMng::GetInstance().MakeDirs(item.destFolder);
            engineId = m_client.downloadFile(m_sFrameName, item.localPath, item.remotePath);
        }
        if (engineId.IsEmpty()) {
            // The engine takes no commands: the session is gone or not logged in.
            ItemFailed(m_nNext, u"-1", u"SFTP session not init!!", false);
            ++m_nNext;
            continue;
        }
        // Bound before any of its events is handled: they are posted to this thread.
        m_queue.Bind(engineId, m_queue.GetIdAt(m_nNext));
        m_running[m_nNext].engineId = engineId;
        ++m_nNext;
    }
    // The folders of the items coming next are asked for now, so the answers are in when
    // those items are reached and the transfers do not stop at every new folder. Each item
    // is looked at once.
    size_t ahead = std::max(m_nNext, m_nLookedAhead);
    for (; !m_bCancel && !m_bFailed && ahead < m_queue.GetCount() && ahead < m_nNext + kLookAhead; ++ahead) {
        const QXUpDownItem& item = *m_queue.GetAt(ahead);
        const QXString& folder = RemoteFolderOf(item);
        if (!item.IsUpload() || m_remoteFolders.count(folder) || m_folderFailures.count(folder) ||
            m_askedFolders.count(folder))
            continue;
        if (m_askedFolders.size() >= kAtOnce)
            break;
        AskRemoteFolder(folder);
    }
    m_nLookedAhead = ahead;
    if (m_running.empty() && (m_bCancel || m_bFailed || (m_nNext >= m_queue.GetCount() && m_askedFolders.empty())))
        Finish();
    else
        ShowCurrent(false);
}

void CSessionTransfers::OnTransferEvent(uint8_t status, uint8_t /*cmd*/, uint8_t workEvt, const std::string& json)
{
    // A refused request is told when its call returns the empty id.
    if (workEvt == QXSFTPEvt::Session)
        return;
    Json::Value doc;
    if (!QXSFTPEventText::Parse(json, doc)) {
        QXSessionLog::File(u"Put/Get Info Json Read Failed");
        return;
    }
    const QXString engineId = QXJsonMember::Text(doc, "itemid");
    if (!m_bRunning || engineId.IsEmpty())
        return;
    const QXUpDownItem* item = m_queue.FindByEngineId(engineId);
    auto it = std::find_if(m_running.begin(), m_running.end(), [&](const auto& r) { return r.second.engineId == engineId; });
    if (!item || it == m_running.end())
        return;
    RunningItem& running = it->second;
    const bool shown = it == m_running.begin();
    switch (workEvt) {
    case QXSFTPEvt::Start:
        running.started = true;
        break;
    case QXSFTPEvt::Process:
        if (status == QXSFTPStatus::UploadProgress || status == QXSFTPStatus::DownloadProgress) {
            running.total = CountOf(doc, "total");
            running.done = CountOf(doc, item->IsUpload() ? "send" : "recv");
            if (shown)
                ShowCurrent(false);
        } else if (status == QXSFTPStatus::Failure && running.errCode.IsEmpty()) {
            running.errCode = QXJsonMember::Text(doc, "errcode");
            running.errMsg = QXJsonMember::Text(doc, "errmsg");
        }
        break;
    case QXSFTPEvt::End: {
        m_queue.Unbind(engineId);
        const size_t position = it->first;
        const RunningItem ended = running;
        m_running.erase(it);
        if (status != QXSFTPStatus::Success) {
            // The end event carries no reason; the outcome event before it does.
            QXString code = ended.errCode, message = ended.errMsg;
            if (code.IsEmpty()) {
                code = m_bCancel ? u"-4" : u"0";
                message = m_bCancel ? u"SFTP Canceled by user!!" : u"The transfer failed.";
            }
            // An upload truncates the remote file when it opens it; one that stopped
            // after that leaves a partial file behind.
            const bool opened = code != u"-1" && code != u"-2" && code != u"-3" && (code != u"-4" || ended.started);
            ItemFailed(position, code, message, opened);
        }
        Fill();
        break;
    }
    default:
        break;
    }
}

void CSessionTransfers::ItemFailed(size_t position, const QXString& code, const QXString& message, bool opened)
{
    m_notDone.push_back(position);
    const QXUpDownItem* item = m_queue.GetAt(position);
    // Downloads never replace a file with a part.
    if (opened && item && item->IsUpload() && item->kind == QXUpDownItem::Kind::File)
        m_incomplete.push_back(item->remotePath);
    // The first failure is the batch's: nothing more starts, the running ones finish.
    if (!m_bFailed) {
        m_bFailed = true;
        m_sFailCode = code;
        m_sFailMsg = message;
    }
}

void CSessionTransfers::Cancel()
{
    if (!m_bRunning || m_bCancel)
        return;
    m_bCancel = true;
    for (const auto& [listId, folder] : m_pending) {
        m_client.cancelWorkItem(m_sFrameName, listId);
        m_dropped.insert(listId);
    }
    m_pending.clear();
    // A folder being checked runs nothing in the engine: the checks not made yet make
    // nothing, and the answers are dropped when they come.
    m_askedFolders.clear();
    m_batchAlive->store(false);
    // The batch ends with the last running transfer's end event.
    for (const auto& [position, running] : m_running)
        m_client.cancelWorkItem(m_sFrameName, running.engineId);
    if (m_running.empty())
        Finish();
}

void CSessionTransfers::Finish()
{
    if (!m_bCancel && !m_bFailed) {
        EndBatch();
        return;
    }
    const QXString code = m_bCancel ? QXString(u"-4") : m_sFailCode;
    const QXString message = m_bCancel ? QXString(u"SFTP Canceled by user!!") : m_sFailMsg;
    QXString text = QXString::Format(u"[%s] %s", code, message);
    QXSessionLog::File(u"%s", text);
    if (!m_incomplete.empty()) {
        text += m_incomplete.size() == 1 ? u"\n\nThe file on the server may be incomplete:"
                                         : u"\n\nThe files on the server may be incomplete:";
        for (const QXString& path : m_incomplete)
            text += u"\n" + path;
    }
    // What failed and what never started, in queue order.
    std::vector<size_t> rest = m_notDone;
    for (size_t i = m_nNext; i < m_queue.GetCount(); ++i)
        rest.push_back(i);
    std::sort(rest.begin(), rest.end());
    if (!rest.empty()) {
        text += QXString::Format(u"\n\nNot transferred (%d):", static_cast<int>(rest.size()));
        for (size_t i = 0; i < rest.size() && i < kListed; ++i) {
            const QXUpDownItem* item = m_queue.GetAt(rest[i]);
            text += u"\n" + (item->IsUpload() ? item->localPath : item->remotePath);
        }
        if (rest.size() > kListed)
            text += QXString::Format(u"\n... and %d more", static_cast<int>(rest.size() - kListed));
    }
    EndBatch();
    m_view.ShowMessage(text);
}

void CSessionTransfers::EndBatch()
{
    m_repaint.stop();
    m_view.HideProgress();
    m_bOverlayShown = false;
    m_queue.RemoveAll();
    m_running.clear();
    m_bRunning = false;
    ++m_nBatchesEnded;
    m_bCancel = false;
    m_askedFolders.clear();
    m_batchAlive->store(false);
    if (m_bSentUpload)
        PostNotify(QXFrameNotifyEvent::RemotePane, 1);
    if (m_bSentDownload)
        PostNotify(QXFrameNotifyEvent::LocalRefresh, 0);
}
