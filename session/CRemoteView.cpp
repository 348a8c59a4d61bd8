/*
 * Implements the remote pane on top of CFilePaneBase. Folder listings are requested from
 * QXSFTPClient, and each request id is kept in m_mapListReq with its purpose and a sequence
 * number. The body later delivers the listing JSON through OnRequest("disppath"), and it is
 * matched by that id. A display listing replaces the rows only if no newer display listing was
 * shown, while a sub-folder listing goes to the caption bar. Existence checks, rename, file delete
 * and make-folder call the engine directly under a wait cursor; downloads, uploads, folder deletes
 * and server-side copies go to the controller as selection documents.
 */
#include "CRemoteView.h"

#include "CDirCaption.h"
#include "QXClipboardFiles.h"
#include "QXListingReader.h"
#include "QXPaneNames.h"
#include "QXSelectionDoc.h"
#include "app/SessionInfo.h"
#include "common/CQXLogMng.h"
#include "controls/QXQtString.h"
#include "sftp/QXSFTPClient.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>

namespace {

// Immediate engine calls wait for the server on this thread.
class WaitCursor {
public:
    // Sets the application's override cursor for the object's lifetime; copying is disabled, so
    // each set is undone exactly once, by the destructor.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

CRemoteView::CRemoteView(QWidget* parent) : CFilePaneBase(1, parent)
{
    setObjectName(QStringLiteral("RemoteView"));
    GetView()->setAccessibleName(QStringLiteral("Remote files"));
    GetPathBox()->setAccessibleName(QStringLiteral("Remote path"));
}

void CRemoteView::SetSession(IQXPaneHost* host, SessionInfo* session, QXSFTPClient* client)
{
    SetHost(host);
    m_pSession = session;
    // With no client given, the process-wide instance is used, so m_pClient is set once SetSession
    // has run.
    m_pClient = client ? client : &QXSFTPClient::GetInstance();
}

QXString CRemoteView::EngineName() const
{
    // The session identifier is also the engine's session name; it is empty until a session is
    // set.
    return m_pSession ? m_pSession->m_strSessionId : QXString();
}

void CRemoteView::OnRequest(const QXString& type, const QXString& /*subType*/, const std::string* json)
{
    if (type == QXString(u"initpath")) {
        if (!m_pSession || !m_pClient)
            return;
        // The start folder is the stored last remote path. Without one it is /home/<user id> if
        // the server has that folder, else the root.
        QXString start = m_pSession->m_strLastRemotePath;
        if (start.IsEmpty()) {
            const QXString home = QXString::Format(u"/home/%s", m_pSession->m_strUserId);
            WaitCursor wait;
            start = m_pClient->existsRemotePath(EngineName(), home) ? home : QXString(u"/");
        }
        // The box shows the start path at once, though the pane's folder changes only when the
        // listing arrives.
        GetPathBox()->setText(ToQString(start));
        ListFolder(start, Purpose::Display);
    } else if (type == QXString(u"refresh")) {
        if (!m_strCurPath.IsEmpty())
            ListFolder(m_strCurPath, Purpose::Display);
    } else if (type == QXString(u"disppath") && json) {
        ReceiveListing(*json);
    }
}

void CRemoteView::ListFolder(const QXString& path, Purpose purpose)
{
    if (!m_pClient || path.IsEmpty())
        return;
    // The request id is the key for matching the later reply. An empty id means the engine did not
    // take the request, and nothing is recorded.
    const QXString id = m_pClient->reqRemoteDir(EngineName(), path, false, false);
    if (id.IsEmpty())
        return;
    // Sequence numbers grow with each accepted request, so a later request always carries a larger
    // seq.
    m_mapListReq[id] = Pending{purpose, m_nNextSeq++};
}

void CRemoteView::RequestSubDirs(const QXString& path)
{
    ListFolder(path, Purpose::SubDirs);
}

void CRemoteView::ReceiveListing(const std::string& json)
{
    QXListingReader::Remote listing = QXListingReader::ReadRemote(json.data(), json.size());
    if (!listing.parsed)
        return;
    CQXLogMng::GetInstance().LogDebug(u"[%s] SFTPWorkItem", listing.itemId);
    // A listing whose id is not pending here is ignored; this covers another pane's request and
    // one already answered.
    const auto it = m_mapListReq.find(listing.itemId);
    if (it == m_mapListReq.end())
        return;
    const Pending pending = it->second;
    // The entry is erased before hasInfo is checked, so a reply without info still closes its
    // request.
    m_mapListReq.erase(it);
    if (!listing.hasInfo)
        return;
    if (pending.purpose == Purpose::SubDirs) {
        std::vector<QXString> folders;
        // Rows come folders first, so the loop stops at the first file and the caption bar gets
        // only folder names.
        for (const QXFileRow& row : listing.rows) {
            if (row.bFile)
                break;
            folders.push_back(FromQString(row.name));
        }
        GetCaption()->ShowSubDirs(listing.rootPath, folders);
        return;
    }
    // An older display request that arrives after a newer one was shown is dropped.
    if (pending.seq < m_nShownSeq)
        return;
    // With requests 3 and 4 pending, if 4 arrives and is shown first, 3 is dropped when it arrives
    // later.
    m_nShownSeq = pending.seq;
    ShowListing(listing.rootPath, std::move(listing.rows));
}

void CRemoteView::OnSelectDirectory(const QXString& path)
{
    CQXLogMng::GetInstance().LogDebug(u"CLocalView::onSelectDirectory[%s]", path);
    ListFolder(path, Purpose::Display);
}

void CRemoteView::OpenRow(int row)
{
    // Out-of-range rows and file rows are ignored; only a folder row has its path listed.
    if (row < 0 || row >= GetModel()->rowCount() || GetModel()->RowAt(row).bFile)
        return;
    ListFolder(GetModel()->PathOf(row), Purpose::Display);
}

void CRemoteView::GoToTypedPath()
{
    const QXString typed = FromQString(GetPathBox()->text());
    bool exists = false;
    // Only an absolute path is checked, synchronously on the server; anything else counts as
    // missing.
    if (!typed.IsEmpty() && typed[0] == u'/' && m_pClient) {
        WaitCursor wait;
        exists = m_pClient->existsRemotePath(EngineName(), typed);
    }
    // The box shows the current folder until the typed one's listing arrives; a path that
    // cannot be listed (a file, an unreadable folder) changes nothing.
    ResetPathBox();
    if (!exists) {
        Inform(QStringLiteral("That path does not exist on the remote drive."));
        return;
    }
    ListFolder(typed, Purpose::Display);
}

void CRemoteView::OnToolCommand(int id)
{
    switch (id) {
    case CmdDownload:
        Download(QXString());
        break;
    case CmdNewFolder:
        NewFolder();
        break;
    case CmdRename:
        StartRename();
        break;
    case CmdDelete:
        DeleteSelected();
        break;
    case CmdParent: {
        const QXString parent = QXPaneNames::RemoteParent(m_strCurPath);
        // Nothing is requested when the parent equals the current path.
        if (parent != m_strCurPath)
            ListFolder(parent, Purpose::Display);
        break;
    }
    case CmdRefresh:
        // A refresh with an empty current path stops inside ListFolder.
        ListFolder(m_strCurPath, Purpose::Display);
        break;
    case CmdCopy:
        // Copy only stores the selection document. Paste sends it as "remotecopy" and empties it,
        // so one Copy pastes once.
        if (RequireSelection())
            m_strCopyList = SelectionDocument();
        break;
    case CmdPaste:
        if (!m_strCopyList.empty()) {
            // The list is moved into a local before the controller runs. The clear then leaves the
            // member surely empty, since a moved-from string is only valid, not guaranteed empty.
            const std::string list = std::move(m_strCopyList);
            m_strCopyList.clear();
            SendToController(QXString(u"remotecopy"), QXString(), &list);
        }
        break;
    case CmdDownloadCopy:
        // The "setclipboard" subtype makes the controller keep the selection instead of starting a
        // transfer.
        Download(QXString(u"setclipboard"));
        break;
    case CmdUploadPaste:
        UploadPaste();
        break;
    default:
        break;
    }
}

void CRemoteView::Download(const QXString& subType)
{
    if (!RequireSelection())
        return;
    const std::string doc = SelectionDocument();
    SendToController(QXString(u"download"), subType, &doc);
}

void CRemoteView::NewFolder()
{
    if (!m_pClient || m_strCurPath.IsEmpty())
        return;
    // NewFolderName picks a name from the current rows. The folder is made in the folder the rows
    // were listed from, and only on success is a row added and put into editing.
    const QString name = QXPaneNames::NewFolderName(GetModel()->Rows());
    bool made = false;
    {
        WaitCursor wait;
        made = m_pClient->makeRemoteDir(EngineName(), QXPaneNames::Join(GetModel()->Folder(), FromQString(name)));
    }
    if (made)
        AddFolderRowAndEdit(name);
}

bool CRemoteView::RenameRow(int row, const QString& typed)
{
    const QXFileRow& entry = GetModel()->RowAt(row);
    // The typed name must pass CheckTyped against the old name and the other rows; any other
    // verdict refuses the rename without a server call.
    if (QXPaneNames::CheckTyped(typed, entry.name, GetModel()->Rows()) != QXPaneNames::Typed::Accept || !m_pClient)
        return false;
    // The new name goes beside the row's own entry, in the folder the row was listed from.
    const QXString newPath = QXPaneNames::Join(GetModel()->Folder(), FromQString(typed));
    bool renamed = false;
    {
        WaitCursor wait;
        renamed = m_pClient->renameRemote(EngineName(), GetModel()->PathOf(row), newPath);
    }
    // The row is renamed locally only after the server confirmed the rename.
    if (renamed)
        GetModel()->SetRowName(row, typed);
    return renamed;
}

void CRemoteView::DeleteSelected()
{
    if (!RequireSelection())
        return;
    const std::vector<int> rows = SelectedRows();
    // The entries are taken before the question: a listing that arrives while it is open
    // replaces the rows.
    struct Target {
        int row;
        bool isFile;
        QXString path;
    };
    std::vector<Target> targets;
    for (int row : rows)
        targets.push_back({row, GetModel()->RowAt(row).bFile, GetModel()->PathOf(row)});
    if (!ConfirmDelete(targets.size()))
        return;
    CQXLogMng& log = CQXLogMng::GetInstance();
    for (const Target& t : targets) {
        log.LogDebug(u"Select [%d][%s]", t.row, t.path);
        // Folders go to the controller to be deleted in the background; files are deleted one by
        // one while the user waits.
        if (!t.isFile) {
            SendToController(QXString(u"delfolder"), t.path, nullptr);
            continue;
        }
        bool deleted = false;
        if (m_pClient) {
            WaitCursor wait;
            deleted = m_pClient->deleteRemoteFile(EngineName(), t.path);
        }
        // A failed file deletion asks whether to go on. No stops without listing again; Yes moves
        // to the next target.
        if (!deleted
            && !Ask(QStringLiteral("\"%1\" deletion failed.\nDo you want to proceed with the rest of the files?")
                        .arg(ToQString(t.path))))
            return;
    }
    // One listing after all targets brings the rows up to date with every deletion that succeeded.
    ListFolder(m_strCurPath, Purpose::Display);
}

void CRemoteView::UploadPaste()
{
    // Each clipboard path must exist, a dangling symbolic link included, and its file name must
    // pass IsSafeName; other paths are skipped.
    const QStringList paths = QXClipboardFiles::LocalPaths(QApplication::clipboard()->mimeData());
    QXSelectionDoc doc;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            continue;
        const QString name = info.fileName();
        if (!QXPaneNames::IsSafeName(name))
            continue;
        // A directory is added as a non-file, with its full local path and its bare name.
        doc.Add(!info.isDir(), FromQString(path), FromQString(name));
    }
    // Nothing is sent when no path was kept.
    if (doc.IsEmpty())
        return;
    const std::string text = doc.Write();
    SendToController(QXString(u"upload"), QXString(), &text);
}

std::vector<CFilePaneBase::MenuEntry> CRemoteView::MenuEntries() const
{
    // Entries that need a selection are disabled without one; Upload Paste depends only on files
    // being in the clipboard.
    const bool selected = GetView()->selectionModel()->hasSelection();
    const bool clipboardFiles = QXClipboardFiles::HasFiles(QApplication::clipboard()->mimeData());
    return {
        {CmdDownload, QStringLiteral("DownLoad\t(Ctrl+D)"), selected},
        {CmdRename, QStringLiteral("Rename\t(F2)"), selected},
        {CmdDelete, QStringLiteral("Delete\t(Del)"), selected},
        {CmdDownloadCopy, QStringLiteral("Download Copy\t(Ctrl+Shift+C)"), selected},
        {CmdUploadPaste, QStringLiteral("Upload Paste\t(Ctrl+Shift+V)"), clipboardFiles},
    };
}

int CRemoteView::KeyCommand(const QKeyEvent& key) const
{
    // Only Ctrl, Shift and Alt count. Any combination with Alt gives no command, and 0 means the
    // key is not a command.
    const Qt::KeyboardModifiers mods = key.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    if (mods & Qt::AltModifier)
        return 0;
    switch (key.key()) {
    case Qt::Key_V:
        // Ctrl+Shift+V gives Upload Paste, Ctrl+V gives Paste, and V without Ctrl gives nothing.
        return ctrl ? (shift ? CmdUploadPaste : CmdPaste) : 0;
    case Qt::Key_C:
        return ctrl ? (shift ? CmdDownloadCopy : CmdCopy) : 0;
    case Qt::Key_D:
        return ctrl && !shift ? CmdDownload : 0;
    case Qt::Key_F2:
        return !ctrl ? CmdRename : 0;
    case Qt::Key_Delete:
        return !ctrl ? CmdDelete : 0;
    // As in other file managers: Backspace goes up a folder, F5 lists the folder again.
    case Qt::Key_Backspace:
        return !ctrl && !shift ? CmdParent : 0;
    case Qt::Key_F5:
        return !ctrl && !shift ? CmdRefresh : 0;
    default:
        return 0;
    }
}
