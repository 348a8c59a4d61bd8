/*
 * Builds the file pane shared by both sides: a path box with an optional browse button, the side's
 * tool bar, a breadcrumb caption, and a table view on a QXFileListModel. Relayout places these by
 * hand rather than through a layout. Input reaches the subclass hooks along fixed paths. Tool bar
 * ids, context-menu ids and list keys go to OnToolCommand; Enter or a double-click goes to
 * OpenRow; Enter in the path box goes to GoToTypedPath; a committed edit goes to RenameRow through
 * the model's rename hook. ShowListing installs a listing, updates the path box and caption, and
 * restores or resets the selection. Controller requests leave through the host set by SetHost and
 * are dropped when there is none.
 */
#include "CFilePaneBase.h"

#include "CDirCaption.h"
#include "CQXToolBar.h"
#include "IQXPaneHost.h"
#include "QXNameEditorDelegate.h"
#include "QXSelectionDoc.h"
#include "common/CQXLogMng.h"
#include "controls/QXQtString.h"
#include "controls/QXResMngr.h"
#include "platform/MessageBox.h"

#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QTableView>

#include <algorithm>
#include <memory>

namespace {

// Both bars, the tool bar and the caption, are 22 pixels high, and the rows of the pane are 2
// pixels apart.
constexpr int kBarHeight = 22;
constexpr int kGap = 2;

} // namespace

CFilePaneBase::CFilePaneBase(int side, QWidget* parent)
    : QWidget(parent),
      m_pPathBox(new QLineEdit(this)),
      m_pToolBar(new CQXToolBar(side, this, this)),
      m_pCaption(new CDirCaption(this, this)),
      m_pView(new QTableView(this)),
      m_pModel(new QXFileListModel(this))
{
    // The side picks the tool bar's button set: 0 gets the local buttons, and any other value gets
    // the remote ones.
    if (side == 0)
        m_pToolBar->AddLocalButtons();
    else
        m_pToolBar->AddRemoteButtons();
    m_pPathBox->setAccessibleName(QStringLiteral("Path"));
    connect(m_pPathBox, &QLineEdit::returnPressed, this, [this] { GoToTypedPath(); });

    m_pView->setModel(m_pModel);
    m_pView->setItemDelegate(new QXNameEditorDelegate(m_pView));
    m_pView->setAccessibleName(QStringLiteral("Files"));
    // Whole rows are selected, and Ctrl or Shift extend the selection; SelectedRows reads it back
    // row by row.
    m_pView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Editing starts only through Rename and New folder; a double-click opens a folder.
    m_pView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With sorting off and no proxy model, a row number in the view is the model's row number,
    // which the index arithmetic in ShowListing and SelectRows relies on.
    m_pView->setSortingEnabled(false);
    m_pView->setShowGrid(false);
    m_pView->setWordWrap(false);
    // Tab moves on to the next control; the arrows move between the files.
    m_pView->setTabKeyNavigation(false);
    m_pView->setIconSize(QSize(16, 16));
    m_pView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pView->verticalHeader()->hide();
    // Fixed row heights keep a 100,000-row folder cheap to lay out.
    m_pView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is the font height plus 6 pixels; for example, a 14-pixel font gives 20-pixel
    // rows.
    m_pView->verticalHeader()->setDefaultSectionSize(m_pView->fontMetrics().height() + 6);
    QHeaderView* header = m_pView->horizontalHeader();
    header->setHighlightSections(false);
    header->setStretchLastSection(true);
    // These are the starting column widths in pixels; the last column still stretches to fill the
    // view.
    const int widths[QXFileListModel::ColCount] = {180, 60, 60, 120};
    for (int c = 0; c < QXFileListModel::ColCount; ++c)
        header->resizeSection(c, widths[c]);

    QXResMngr& res = QXResMngr::GetInstance();
    QPalette pal = m_pView->palette();
    // Active and inactive groups get the same colours, so the selection keeps its highlight when
    // the pane loses the focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Base, res.GetQColor(3));
        pal.setColor(group, QPalette::Text, res.GetQColor(4));
        pal.setColor(group, QPalette::Highlight, res.GetQColor(5));
        pal.setColor(group, QPalette::HighlightedText, res.GetQColor(4));
    }
    m_pView->setPalette(pal);

    // Installing the filter lets eventFilter see the list's keys before the view handles them.
    m_pView->installEventFilter(this);
    connect(m_pView, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            OpenRow(index.row());
    });
    connect(m_pView, &QTableView::customContextMenuRequested, this, &CFilePaneBase::ShowContextMenu);
    connect(m_pView->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
                if (hint == QAbstractItemDelegate::RevertModelCache)
                    CQXLogMng::GetInstance().LogDebug(u"End ListCtrl Edit %d(Cancel)", m_pView->currentIndex().row());
            });
    // The hook logs the old and typed names and hands back RenameRow's answer. Only a successful
    // rename reselects the row and makes it current.
    m_pModel->SetRenameHook([this](int row, const QString& typed) {
        CQXLogMng::GetInstance().LogDebug(u"End ListCtrl Edit %d(%s->%s)", row, FromQString(m_pModel->RowAt(row).name),
                                          FromQString(typed));
        if (!RenameRow(row, typed))
            return false;
        // The renamed row is what the next key works on.
        SelectRows({row}, row);
        return true;
    });
    ChainTabOrder();
}

void CFilePaneBase::ChainTabOrder()
{
    // The chain starts at the path box. The browse button joins only once it is set, and tool bar
    // children join only if they accept Tab focus.
    std::vector<QWidget*> chain{m_pPathBox};
    if (m_pBrowse)
        chain.push_back(m_pBrowse);
    for (QWidget* button : m_pToolBar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (button->focusPolicy() & Qt::TabFocus)
            chain.push_back(button);
    }
    chain.push_back(m_pCaption);
    chain.push_back(m_pView);
    // Each setTabOrder call links one pair, so a chain of n widgets takes n-1 calls.
    for (size_t i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

CFilePaneBase::~CFilePaneBase()
{
    // An editor still open commits when the window closes; by then the pane is gone.
    m_pModel->SetRenameHook({});
}

void CFilePaneBase::SetBrowseButton(QWidget* button)
{
    m_pBrowse = button;
    // The path box shrinks to make room for the button, and the button takes its place in the tab
    // chain right after the box.
    Relayout();
    ChainTabOrder();
}

std::vector<int> CFilePaneBase::SelectedRows() const
{
    std::vector<int> rows;
    const QModelIndexList selected = m_pView->selectionModel()->selectedRows();
    rows.reserve(static_cast<size_t>(selected.size()));
    for (const QModelIndex& index : selected)
        rows.push_back(index.row());
    // The selection model answers in the order rows were selected.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::string CFilePaneBase::SelectionDocument(std::vector<int>* selected) const
{
    const std::vector<int> rows = SelectedRows();
    // The rows are handed out even when empty, so the caller sees exactly the rows the document
    // was built from.
    if (selected)
        *selected = rows;
    // No selection gives an empty string, not an empty document.
    if (rows.empty())
        return std::string();
    QXSelectionDoc doc;
    CQXLogMng& log = CQXLogMng::GetInstance();
    for (int row : rows) {
        const QXString path = m_pModel->PathOf(row);
        log.LogDebug(u"Select [%d][%s]", row, path);
        doc.Add(m_pModel->RowAt(row).bFile, path, FromQString(m_pModel->RowAt(row).name));
    }
    return doc.Write();
}

bool CFilePaneBase::RequireSelection()
{
    if (!m_pView->selectionModel()->hasSelection()) {
        Inform(QStringLiteral("No file selected."));
        return false;
    }
    return true;
}

bool CFilePaneBase::ConfirmDelete(size_t count)
{
    // The count fills %1; for example, three rows ask "Delete the 3 selected item(s)?".
    return Ask(QStringLiteral("Delete the %1 selected item(s)?\nThis cannot be undone.").arg(count));
}

void CFilePaneBase::StartRename()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        Inform(QStringLiteral("No file selected."));
        return;
    }
    // Only the first selected row in list order is renamed.
    const int row = rows.front();
    CQXLogMng& log = CQXLogMng::GetInstance();
    log.LogDebug(u"Select [%d][%s]", row, m_pModel->PathOf(row));
    const QModelIndex index = m_pModel->index(row, QXFileListModel::ColName);
    m_pView->setFocus();
    // The selection stays as it is: only the current row moves.
    m_pView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    log.LogDebug(u"Begin ListCtrl Edit %d", row);
    m_pView->edit(index);
}

void CFilePaneBase::AddFolderRowAndEdit(const QString& name)
{
    QXFileRow row;
    row.name = name;
    row.bFile = false;
    // The new row goes where AppendRow puts it. It then becomes the current row with the selection
    // cleared, is scrolled into view, and is opened for editing.
    const int at = m_pModel->AppendRow(row);
    const QModelIndex index = m_pModel->index(at, QXFileListModel::ColName);
    m_pView->setFocus();
    m_pView->clearSelection();
    m_pView->setCurrentIndex(index);
    m_pView->scrollTo(index);
    CQXLogMng::GetInstance().LogDebug(u"Begin ListCtrl Edit %d", at);
    m_pView->edit(index);
}

void CFilePaneBase::ShowListing(const QXString& folder, std::vector<QXFileRow> rows)
{
    // A refresh of the shown folder keeps the selection and the current row by name.
    QSet<QString> keptNames;
    QString currentName;
    int firstKeptRow = -1;
    // A listing counts as a refresh only when the folder is non-empty and equals the model's
    // folder.
    const bool refresh = !folder.IsEmpty() && m_pModel->Folder() == folder;
    if (refresh) {
        // Names are captured before SetListing, because the old row numbers mean nothing in the
        // new listing.
        for (int row : SelectedRows()) {
            keptNames.insert(m_pModel->RowAt(row).name);
            // firstKeptRow ends as the smallest selected row.
            firstKeptRow = firstKeptRow < 0 ? row : std::min(firstKeptRow, row);
        }
        if (m_pView->currentIndex().isValid()) {
            currentName = m_pModel->RowAt(m_pView->currentIndex().row()).name;
            // Without a selection, the current row's position becomes the fallback position.
            if (firstKeptRow < 0)
                firstKeptRow = m_pView->currentIndex().row();
        }
    }
    m_pModel->SetListing(folder, std::move(rows));
    m_strCurPath = folder;
    ResetPathBox();
    m_pCaption->SetPath(folder);

    std::vector<int> selected;
    int current = -1;
    if (refresh) {
        const std::vector<QXFileRow>& listed = m_pModel->Rows();
        for (size_t i = 0; i < listed.size(); ++i) {
            if (keptNames.contains(listed[i].name))
                selected.push_back(static_cast<int>(i));
            // currentName stays null when no row was current, so the null check keeps a pane
            // without a current row from matching any row.
            if (current < 0 && !currentName.isNull() && listed[i].name == currentName)
                current = static_cast<int>(i);
        }
    }
    // With nothing kept, keys start at the top: the first row is current and selected, so
    // Down goes to the second row and Delete or F2 act on the first. When the selected rows
    // went away (deleted, moved), the entry now in their place takes over, as after a
    // delete in any file manager.
    if (selected.empty() && m_pModel->rowCount() > 0) {
        // For example, if rows 4 to 6 were selected and deleted and 5 rows remain, firstKeptRow 4
        // picks row 4, the entry now in the first deleted row's place. If only 3 rows remain, it
        // clamps to row 2.
        current = firstKeptRow >= 0 ? std::min(firstKeptRow, m_pModel->rowCount() - 1) : 0;
        selected.push_back(current);
    }
    // When rows were kept but the current row was not, the first kept row becomes current.
    if (current < 0 && !selected.empty())
        current = selected.front();
    SelectRows(selected, current);
}

void CFilePaneBase::SelectRows(const std::vector<int>& rows, int current)
{
    // Runs of neighbouring rows become one range: a kept selection of a large folder stays cheap.
    QItemSelection selection;
    const int lastCol = QXFileListModel::ColCount - 1;
    // Rows must be ascending for runs to form; for example, {2,3,4,9} gives two ranges, rows 2 to
    // 4 and row 9, each spanning all columns.
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        selection.select(m_pModel->index(rows[i], 0), m_pModel->index(rows[j], lastCol));
        i = j + 1;
    }
    QItemSelectionModel* model = m_pView->selectionModel();
    // ClearAndSelect replaces the whole selection, so an empty list of rows clears it.
    model->select(selection, QItemSelectionModel::ClearAndSelect);
    if (current >= 0) {
        const QModelIndex index = m_pModel->index(current, QXFileListModel::ColName);
        // NoUpdate moves the current row without touching the selection just set.
        model->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        m_pView->scrollTo(index);
    }
}

void CFilePaneBase::ResetPathBox()
{
    m_pPathBox->setText(ToQString(m_strCurPath));
}

void CFilePaneBase::Inform(const QString& text)
{
    MessageBox::Get().Inform(this, text);
}

bool CFilePaneBase::Ask(const QString& text)
{
    return MessageBox::Get().Ask(this, text);
}

void CFilePaneBase::SendToController(const QXString& type, const QXString& subType, const std::string* json)
{
    // Target 2 is the controller; without a host the request is dropped.
    if (m_pHost)
        m_pHost->RouteRequest(2, type, subType, json);
}

QXString CFilePaneBase::FrameInfo(const QXString& key) const
{
    return m_pHost ? m_pHost->GetFrameInfo(key) : QXString();
}

void CFilePaneBase::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Relayout();
}

void CFilePaneBase::Relayout()
{
    const int w = width();
    const int boxHeight = m_pPathBox->sizeHint().height();
    int boxWidth = w;
    if (m_pBrowse) {
        // Within the button's own limits: a fixed width wins over the style's wider hint.
        const int bw = std::clamp(m_pBrowse->sizeHint().width(), m_pBrowse->minimumWidth(), m_pBrowse->maximumWidth());
        // The box takes the rest and never goes below 0. For example, a 300-pixel pane with a
        // 30-pixel button gets a 270-pixel box, with the button at x 270.
        boxWidth = std::max(0, w - bw);
        m_pBrowse->setGeometry(boxWidth, 0, bw, boxHeight);
    }
    m_pPathBox->setGeometry(0, 0, boxWidth, boxHeight);
    // The two bars follow, each 22 pixels high with a 2-pixel gap, and the list takes the
    // remaining height. For example, a 21-pixel box puts the tool bar at y 23, the caption at y 47
    // and the list at y 71.
    int y = boxHeight + kGap;
    for (QWidget* bar : {static_cast<QWidget*>(m_pToolBar), static_cast<QWidget*>(m_pCaption)}) {
        bar->setGeometry(0, y, w, kBarHeight);
        y += kBarHeight + kGap;
    }
    m_pView->setGeometry(0, y, w, std::max(0, height() - y));
}

bool CFilePaneBase::eventFilter(QObject* watched, QEvent* event)
{
    // Keys reach the files only while the list itself has the focus: keys typed in the
    // path box or the rename editor never act on the selection.
    if (watched == m_pView && event->type() == QEvent::KeyPress && m_pView->hasFocus()) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // Enter without modifiers opens the current row. The key is always consumed, even with no
        // current row, so the view never sees it.
        if ((key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && key.modifiers() == Qt::NoModifier) {
            if (m_pView->currentIndex().isValid())
                OpenRow(m_pView->currentIndex().row());
            return true;
        }
        // A key with a command from the subclass runs it; a key whose command is 0 goes on to the
        // view.
        if (const int id = KeyCommand(key)) {
            OnToolCommand(id);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QMenu* CFilePaneBase::MakeContextMenu(QWidget* parent) const
{
    auto* menu = new QMenu(parent);
    for (const MenuEntry& entry : MenuEntries()) {
        QAction* action = menu->addAction(entry.text);
        action->setData(entry.id);
        action->setEnabled(entry.enabled);
    }
    return menu;
}

void CFilePaneBase::ShowContextMenu(const QPoint& pos)
{
    // The menu is rebuilt each time, so it shows MenuEntries as they are at that moment, and
    // unique_ptr deletes it after exec returns.
    std::unique_ptr<QMenu> menu(MakeContextMenu(this));
    // A dismissed menu returns null and runs nothing; a chosen action's stored id goes to
    // OnToolCommand.
    if (QAction* chosen = menu->exec(m_pView->viewport()->mapToGlobal(pos)))
        OnToolCommand(chosen->data().toInt());
}
