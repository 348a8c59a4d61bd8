/*
 * Runs the local file pane: it lists a disk folder into the shared pane model and carries out
 * toolbar, menu and key commands on it. Every path goes through cleanFolder before it is listed,
 * so the current folder is an absolute existing folder without a trailing slash. Deletes and
 * pastes run on this thread under a Progress window that pumps events and can cancel them, and the
 * folder is listed again afterwards. Uploads and the clipboard download are handed to the
 * controller through SendToController.
 */
#include "CLocalView.h"

#include "CDirCaption.h"
#include "QXClipboardFiles.h"
#include "QXListingReader.h"
#include "QXLocalFileOps.h"
#include "QXPaneNames.h"
#include "app/SessionInfo.h"
#include "common/CQXLogMng.h"
#include "controls/QXQtString.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>

#include <cerrno>

namespace {

// A function-local static shared by every CLocalView, so SetFolderChooser affects all of them;
// while it is empty Browse uses QFileDialog.
CLocalView::FolderChooser& folderChooser()
{
    static CLocalView::FolderChooser chooser;
    return chooser;
}

// An existing folder as an absolute path without a trailing "/" ("/" stays).
QString cleanFolder(const QString& path)
{
    // Relative paths and paths that are not directories give an empty string; cleanPath folds "."
    // and "..", so "/home/u/../x/" becomes "/home/x".
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !QFileInfo(path).isDir())
        return QString();
    return QDir::cleanPath(path);
}

// A cancellable progress window for long deletes and copies: it appears when the work
// has taken half a second, and then lets the user press Cancel.
class Progress {
public:
    Progress(QWidget* parent, const QString& title) : m_dialog(title, QStringLiteral("Cancel"), 0, 0, parent)
    {
        m_dialog.setWindowModality(Qt::WindowModal);
        m_dialog.setAutoClose(false);
        m_dialog.setAutoReset(false);
        // Shown by Step, not by the dialog's own timer (reset stops it).
        m_dialog.reset();
        m_timer.start();
    }
    // Checks at most once per 100 ms: the dialog appears on the first check after 500 ms, and
    // while visible it shows the path and processes events so a Cancel click is seen. Returns
    // false once Cancel was pressed.
    bool Step(const QString& path)
    {
        const qint64 now = m_timer.elapsed();
        if (now - m_lastShown >= 100) {
            m_lastShown = now;
            if (now >= 500 && !m_dialog.isVisible())
                m_dialog.show();
            if (m_dialog.isVisible()) {
                m_dialog.setLabelText(path);
                QCoreApplication::processEvents();
            }
        }
        return !m_dialog.wasCanceled();
    }

private:
    QProgressDialog m_dialog;
    QElapsedTimer m_timer;
    qint64 m_lastShown = 0;
};

} // namespace

CLocalView::CLocalView(QWidget* parent) : CFilePaneBase(0, parent), m_pBrowse(new QPushButton(QStringLiteral("..."), this))
{
    setObjectName(QStringLiteral("LocalView"));
    GetView()->setAccessibleName(QStringLiteral("Local files"));
    GetPathBox()->setAccessibleName(QStringLiteral("Local path"));
    m_pBrowse->setAccessibleName(QStringLiteral("Choose a local folder"));
    m_pBrowse->setToolTip(QStringLiteral("Choose a local folder"));
    // Fixed to the width of the three dots plus 16 pixels of padding.
    m_pBrowse->setFixedWidth(m_pBrowse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);
    connect(m_pBrowse, &QPushButton::clicked, this, &CLocalView::Browse);
    SetBrowseButton(m_pBrowse);
}

void CLocalView::SetFolderChooser(FolderChooser chooser)
{
    folderChooser() = std::move(chooser);
}

void CLocalView::SetSession(IQXPaneHost* host, SessionInfo* session)
{
    SetHost(host);
    m_pSession = session;
    // Tried in order; the first that is an existing folder and can be read is listed. When none
    // can, nothing is listed.
    const QString candidates[] = {
        session ? ToQString(session->m_strLastLocalPath) : QString(),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
        QDir::homePath(),
        QStringLiteral("/"),
    };
    for (const QString& candidate : candidates) {
        const QString folder = cleanFolder(candidate);
        if (!folder.isEmpty() && ListFolder(folder))
            return;
    }
}

bool CLocalView::ListFolder(const QString& path)
{
    // The cleaned form is what gets shown and stored as the current path; a failed read leaves the
    // previous listing in place.
    const QString folder = cleanFolder(path);
    std::vector<QXFileRow> rows;
    if (folder.isEmpty() || !QXListingReader::ReadLocal(folder, rows))
        return false;
    ShowListing(FromQString(folder), std::move(rows));
    return true;
}

void CLocalView::OnRequest(const QXString& type, const QXString& /*subType*/, const std::string* /*json*/)
{
    // Re-lists the current folder; when it can no longer be read, the old rows stay.
    if (type == QXString(u"refresh"))
        ListFolder(ToQString(m_strCurPath));
}

void CLocalView::OnSelectDirectory(const QXString& path)
{
    CQXLogMng::GetInstance().LogDebug(u"CLocalView::onSelectDirectory[%s]", path);
    ListFolder(path.IsEmpty() ? QStringLiteral("/") : ToQString(path));
}

void CLocalView::RequestSubDirs(const QXString& path)
{
    std::vector<QXFileRow> rows;
    std::vector<QXString> folders;
    // An empty path lists the root. The loop stops at the first file row, so only folder rows
    // ahead of it are offered; a failed read still answers the caption with an empty list.
    if (QXListingReader::ReadLocal(path.IsEmpty() ? QStringLiteral("/") : ToQString(path), rows)) {
        for (const QXFileRow& row : rows) {
            if (row.bFile)
                break;
            folders.push_back(FromQString(row.name));
        }
    }
    GetCaption()->ShowSubDirs(path, folders);
}

void CLocalView::OpenRow(int row)
{
    // Out-of-range rows and file rows do nothing; only folders are opened.
    if (row < 0 || row >= GetModel()->rowCount() || GetModel()->RowAt(row).bFile)
        return;
    ListFolder(ToQString(GetModel()->PathOf(row)));
}

void CLocalView::GoToTypedPath()
{
    const QString typed = GetPathBox()->text();
    // The existence check comes first so a mistyped path gets a message; a folder that exists but
    // cannot be read only resets the box.
    if (cleanFolder(typed).isEmpty()) {
        Inform(QStringLiteral("The path does not exist on the drive."));
        ResetPathBox();
        return;
    }
    if (!ListFolder(typed))
        ResetPathBox();
}

void CLocalView::Browse()
{
    QString start = GetPathBox()->text();
    // The literal "Local Path" text, like anything that is not an existing folder, starts the
    // dialog at the current folder instead.
    if (start == QStringLiteral("Local Path") || cleanFolder(start).isEmpty())
        start = ToQString(m_strCurPath);
    QString chosen;
    if (folderChooser())
        chosen = folderChooser()(this, start);
    else
        chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Folder."), start,
                                                   QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty())
        ListFolder(chosen);
}

void CLocalView::OnToolCommand(int id)
{
    switch (id) {
    case CmdUpload:
        Upload();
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
        const QString current = ToQString(m_strCurPath);
        const QString parent = QXPaneNames::LocalParent(current);
        // LocalParent returns the path unchanged at the top, so "/" is not listed again.
        if (parent != current)
            ListFolder(parent);
        break;
    }
    case CmdRefresh:
        ListFolder(ToQString(m_strCurPath));
        break;
    case CmdCopy:
        Copy();
        break;
    case CmdPaste:
        Paste();
        break;
    default:
        break;
    }
}

void CLocalView::Upload()
{
    if (!RequireSelection())
        return;
    // The selection goes to the controller as the document built by SelectionDocument.
    const std::string doc = SelectionDocument();
    SendToController(QXString(u"upload"), QXString(), &doc);
}

void CLocalView::NewFolder()
{
    if (m_strCurPath.IsEmpty())
        return;
    // The name is picked from the current rows; MakeFolder returns 0 on success, and only then is
    // a row added and put into editing.
    const QString name = QXPaneNames::NewFolderName(GetModel()->Rows());
    if (QXLocalFileOps::MakeFolder(QXPaneNames::Join(ToQString(GetModel()->Folder()), name)) == 0)
        AddFolderRowAndEdit(name);
}

bool CLocalView::RenameRow(int row, const QString& typed)
{
    const QXFileRow& entry = GetModel()->RowAt(row);
    // Anything but Accept refuses the name before the disk is touched, and a non-zero result from
    // RenameNoReplace leaves the model unchanged. On success only the row's name changes; the
    // folder is not listed again.
    if (QXPaneNames::CheckTyped(typed, entry.name, GetModel()->Rows()) != QXPaneNames::Typed::Accept)
        return false;
    const QString folder = ToQString(GetModel()->Folder());
    if (QXLocalFileOps::RenameNoReplace(QXPaneNames::Join(folder, entry.name), QXPaneNames::Join(folder, typed)) != 0)
        return false;
    GetModel()->SetRowName(row, typed);
    return true;
}

void CLocalView::DeleteSelected()
{
    if (!RequireSelection())
        return;
    const std::vector<int> rows = SelectedRows();
    // The entries are taken before the question: a refresh while it is open replaces the rows.
    struct Target {
        int row;
        bool isFile;
        QString path;
    };
    std::vector<Target> targets;
    for (int row : rows)
        targets.push_back({row, GetModel()->RowAt(row).bFile, ToQString(GetModel()->PathOf(row))});
    if (!ConfirmDelete(targets.size()))
        return;
    CQXLogMng& log = CQXLogMng::GetInstance();
    Progress progress(this, QStringLiteral("Deleting..."));
    for (const Target& t : targets) {
        log.LogDebug(u"Select [%d][%s]", t.row, FromQString(t.path));
        const int rc = QXLocalFileOps::Remove(t.path, [&](const QString& p) { return progress.Step(p); });
        // ECANCELED ends the loop; the targets after it are left alone and the folder is still
        // listed again.
        if (rc == ECANCELED)
            break;
        if (rc == 0)
            continue;
        // A failed folder is reported and skipped; a failed file asks whether to go on, and
        // answering no returns at once, before the re-list.
        if (!t.isFile) {
            Inform(QStringLiteral("folder delete error(%1) has occurred.").arg(rc));
            continue;
        }
        if (!Ask(QStringLiteral("\"%1\" deletion failed.\nDo you want to proceed with the rest of the files?").arg(t.path)))
            return;
    }
    ListFolder(ToQString(m_strCurPath));
}

void CLocalView::Copy()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        Inform(QStringLiteral("No file selected."));
        return;
    }
    QStringList paths;
    for (int row : rows) {
        const QXString path = GetModel()->PathOf(row);
        CQXLogMng::GetInstance().LogDebug(u"Select [%d][%s]", row, path);
        paths.push_back(ToQString(path));
    }
    // Make returns null when it cannot build clipboard data; otherwise setMimeData hands ownership
    // of the data to the clipboard.
    QMimeData* data = QXClipboardFiles::Make(paths);
    if (!data) {
        Inform(QStringLiteral("Copy failed!"));
        return;
    }
    QApplication::clipboard()->setMimeData(data);
}

void CLocalView::Paste()
{
    const QStringList sources = QXClipboardFiles::LocalPaths(QApplication::clipboard()->mimeData());
    if (!sources.isEmpty() && !m_strCurPath.IsEmpty()) {
        QXLocalFileOps::PasteResult result;
        {
            Progress progress(this, QStringLiteral("Copying..."));
            QXLocalFileOps::PasteHooks hooks;
            hooks.onExists = [this](const QString& target) {
                return Ask(QStringLiteral("\"%1\" already exists.\nDo you want to overwrite it?").arg(target))
                           ? QXLocalFileOps::Conflict::Overwrite
                           : QXLocalFileOps::Conflict::Skip;
            };
            hooks.progress = [&](const QString& p) { return progress.Step(p); };
            result = QXLocalFileOps::Paste(sources, ToQString(m_strCurPath), hooks);
        }
        // A cancel is not reported as an error.
        if (result.error != 0 && result.error != ECANCELED)
            Inform(QStringLiteral("file/folder copy error(%1) has occurred.").arg(result.error));
        ListFolder(ToQString(m_strCurPath));
    }
    // Separate from the local paste: when a remote clipboard download is waiting, the controller
    // is asked for it as well.
    if (ClipboardDownloadWaits())
        SendToController(QXString(u"download"), QXString(u"getclipboard"), nullptr);
}

bool CLocalView::ClipboardDownloadWaits() const
{
    return FrameInfo(QXString(u"clipboard")) == QXString(u"true");
}

std::vector<CFilePaneBase::MenuEntry> CLocalView::MenuEntries() const
{
    const bool selected = GetView()->selectionModel()->hasSelection();
    // Paste is offered for files on the clipboard or a waiting clipboard download, whether or not
    // anything is selected.
    const bool canPaste = QXClipboardFiles::HasFiles(QApplication::clipboard()->mimeData()) || ClipboardDownloadWaits();
    return {
        {CmdUpload, QStringLiteral("Upload\t(Ctrl+U)"), selected},
        {CmdRename, QStringLiteral("Rename\t(F2)"), selected},
        {CmdDelete, QStringLiteral("Delete\t(Del)"), selected},
        {CmdCopy, QStringLiteral("Copy\t(Ctrl+C)"), selected},
        {CmdPaste, QStringLiteral("Paste\t(Ctrl+V)"), canPaste},
    };
}

int CLocalView::KeyCommand(const QKeyEvent& key) const
{
    // Shift is not looked at: Ctrl+Shift+V pastes like Ctrl+V.
    const bool ctrl = key.modifiers() & Qt::ControlModifier;
    // Any combination with Alt gives 0; likewise Ctrl+F2 and Ctrl+Delete give 0, while plain V or
    // C give 0 because Ctrl is required.
    if (key.modifiers() & Qt::AltModifier)
        return 0;
    switch (key.key()) {
    case Qt::Key_V:
        return ctrl ? CmdPaste : 0;
    case Qt::Key_C:
        return ctrl ? CmdCopy : 0;
    case Qt::Key_U:
        return ctrl ? CmdUpload : 0;
    case Qt::Key_F2:
        return !ctrl ? CmdRename : 0;
    case Qt::Key_Delete:
        return !ctrl ? CmdDelete : 0;
    // As in other file managers: Backspace goes up a folder, F5 lists the folder again.
    case Qt::Key_Backspace:
        return !ctrl ? CmdParent : 0;
    case Qt::Key_F5:
        return !ctrl ? CmdRefresh : 0;
    default:
        return 0;
    }
}
