/*
 * Shows one side of the file view as a toolbar, a folder caption and a plain list. Side 0 reads
 * local folders at once with QXListingReader; side 1 asks the SFTP client for a listing and keeps
 * the request id, and the reply arrives later through OnPaneRequest as "disppath". The id decides
 * where a reply goes: ids in m_subDirIds fill the caption's sub-folder list, ids in m_displayIds
 * replace the list, and any other id is ignored.
 */
#include "CPlainFilePane.h"

#include "CBodyWnd.h"
#include "CDirCaption.h"
#include "CQXToolBar.h"
#include "QXDirCaptionLayout.h"
#include "QXListingReader.h"

#include "controls/QXQtString.h"
#include "controls/QXResMngr.h"
#include "sftp/QXSFTPClient.h"

#include <QDir>
#include <QListWidget>
#include <QVBoxLayout>

CPlainFilePane::CPlainFilePane(int side, CBodyWnd* body, QXSFTPClient* client, const QXString& startPath,
                               QWidget* parent)
    : QWidget(parent), m_nSide(side), m_pBody(body), m_pClient(client), m_sStartPath(startPath)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pToolBar = new CQXToolBar(side, this, this);
    if (side == 0)
        m_pToolBar->AddLocalButtons();
    else
        m_pToolBar->AddRemoteButtons();
    m_pCaption = new CDirCaption(this, this);
    m_pList = new QListWidget(this);
    m_pList->setAccessibleName(side == 0 ? QStringLiteral("Local files") : QStringLiteral("Remote files"));
    m_pList->setUniformItemSizes(true);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(m_pToolBar);
    layout->addWidget(m_pCaption);
    // Stretch 1 gives the list all the height the toolbar and caption leave.
    layout->addWidget(m_pList, 1);
    setAccessibleName(side == 0 ? QStringLiteral("Local pane") : QStringLiteral("Remote pane"));
    connect(m_pList, &QListWidget::itemActivated, this, &CPlainFilePane::OnActivated);
    setTabOrder(m_pToolBar, m_pCaption);
    setTabOrder(m_pCaption, m_pList);
}

QXString CPlainFilePane::FrameName() const
{
    return m_pBody ? m_pBody->GetFrameInfo(u"FrameName") : QXString();
}

void CPlainFilePane::OnPaneRequest(const QXString& type, const QXString&, const std::string* json)
{
    if (type == u"initpath") {
        // With no start path the local side opens the home folder and the remote side "/".
        Open(m_sStartPath.IsEmpty() ? QXString(m_nSide == 0 ? FromQString(QDir::homePath()) : QXString(u"/"))
                                    : m_sStartPath);
    } else if (type == u"refresh") {
        // Nothing is requested before a first listing has set the path.
        if (!m_sPath.IsEmpty())
            Open(m_sPath);
    } else if (type == u"disppath" && json && m_nSide == 1) {
        const QXListingReader::Remote listing = QXListingReader::ReadRemote(json->data(), json->size());
        if (!listing.hasInfo)
            return;
        // erase returns 1 only for an id still waiting, so each reply is used once and a repeated
        // one is dropped; sub-folder requests are checked first.
        if (m_subDirIds.erase(listing.itemId) > 0) {
            std::vector<QXString> names;
            for (const QXFileRow& row : listing.rows)
                if (!row.bFile)
                    names.push_back(FromQString(row.name));
            m_pCaption->ShowSubDirs(listing.rootPath, names);
        } else if (m_displayIds.erase(listing.itemId) > 0) {
            ShowRows(listing.rootPath, listing.rows);
        }
    }
}

void CPlainFilePane::Open(const QXString& path)
{
    if (m_nSide == 0) {
        std::vector<QXFileRow> rows;
        // A failed local read keeps the current listing and path.
        if (QXListingReader::ReadLocal(ToQString(path), rows))
            ShowRows(path, rows);
        return;
    }
    if (!m_pClient)
        return;
    // The id is kept before the listing can arrive: events are handled on this thread later.
    const QXString id = m_pClient->reqRemoteDir(FrameName(), path, false, false);
    // An empty id means no request was made, so nothing is tracked and no reply is expected.
    if (!id.IsEmpty())
        m_displayIds.insert(id);
}

void CPlainFilePane::ShowRows(const QXString& path, const std::vector<QXFileRow>& rows)
{
    m_sPath = path;
    m_pCaption->SetPath(path);
    // clear deletes the old items; each new item stores under Qt::UserRole whether it is a file,
    // which OnActivated reads.
    m_pList->clear();
    QXResMngr& res = QXResMngr::GetInstance();
    for (const QXFileRow& row : rows) {
        auto* item = new QListWidgetItem(res.GetFileIcon(FromQString(row.name), FromQString(row.ext), row.bFile),
                                         row.name, m_pList);
        item->setData(Qt::UserRole, row.bFile);
    }
}

void CPlainFilePane::OnActivated(QListWidgetItem* item)
{
    // Null items and files do nothing; a folder opens as the current path joined with its name.
    if (!item || item->data(Qt::UserRole).toBool())
        return;
    Open(QXDirCaptionLayout::Join(m_sPath, FromQString(item->text())));
}

void CPlainFilePane::OnToolCommand(int code)
{
    switch (code) {
    case 6: { // Up Path
        if (m_sPath.IsEmpty() || m_sPath == u"/")
            return;
        // Example: "/a/b" has its last slash at 2 and opens "/a"; "/a" has it at 0 and opens "/",
        // as does a path with no slash (-1).
        const long slash = m_sPath.ReverseFind(u'/');
        Open(slash <= 0 ? QXString(u"/") : m_sPath.Left(size_t(slash)));
        break;
    }
    // Lists the current path again, once one has been shown.
    case 7:
        if (!m_sPath.IsEmpty())
            Open(m_sPath);
        break;
    default:
        break;
    }
}

void CPlainFilePane::onSelectDirectory(const QXString& path, int)
{
    Open(path);
}

void CPlainFilePane::onRequestSubDirs(const QXString& path)
{
    if (m_nSide == 0) {
        std::vector<QXFileRow> rows;
        std::vector<QXString> names;
        // Unlike the local view, every folder row is kept, and the caption is answered even when
        // the read fails.
        if (QXListingReader::ReadLocal(ToQString(path), rows))
            for (const QXFileRow& row : rows)
                if (!row.bFile)
                    names.push_back(FromQString(row.name));
        m_pCaption->ShowSubDirs(path, names);
        return;
    }
    if (!m_pClient)
        return;
    const QXString id = m_pClient->reqRemoteDir(FrameName(), path, false, false);
    // The reply is routed to the caption by this id in OnPaneRequest.
    if (!id.IsEmpty())
        m_subDirIds.insert(id);
}
