#pragma once

#include "IQXBodyPane.h"
#include "IQXDirCaptionDelegate.h"
#include "IQXToolBarListener.h"
#include "QXFileListModel.h"
#include "common/QXString.h"

#include <QWidget>

#include <string>
#include <utility>
#include <vector>

class CDirCaption;
class CQXToolBar;
class IQXPaneHost;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QTableView;
class QXSelectionDoc;

// What the local and the remote pane share: the path box, the pane's tool bar and caption
// bar, the file list with its model, the keys (taken only while the list itself has the
// focus), the context menu and the rename editor. The body sees a pane as an IQXBodyPane.
class CFilePaneBase : public QWidget,
                      public IQXBodyPane,
                      public IQXToolBarListener,
                      public IQXDirCaptionDelegate {
    Q_OBJECT
public:
    // Side 0 the local pane, 1 the remote pane (the tool bar's button set).
    explicit CFilePaneBase(int side, QWidget* parent = nullptr);
    ~CFilePaneBase() override;

    void SetHost(IQXPaneHost* host) { m_pHost = host; }

    // A tool command (the tool bar's and the context menu's ids).
    void OnToolCommand(int id) override = 0;
    // A folder chosen in the caption bar.
    virtual void OnSelectDirectory(const QXString& path) = 0;
    virtual void OnRequest(const QXString& type, const QXString& subType, const std::string* json) = 0;
    // The caption bar asks for the sub-folders of a level.
    virtual void RequestSubDirs(const QXString& path) = 0;

    // IQXBodyPane
    QWidget* PaneWidget() override { return this; }
    void OnPaneRequest(const QXString& type, const QXString& subType, const std::string* json) override
    {
        OnRequest(type, subType, json);
    }
    QXString GetCurrentPath() const override { return m_strCurPath; }
    // IQXDirCaptionDelegate
    void onSelectDirectory(const QXString& path, int) override { OnSelectDirectory(path); }
    void onRequestSubDirs(const QXString& path) override { RequestSubDirs(path); }

    const QXString& GetCurPath() const { return m_strCurPath; }
    CQXToolBar* GetToolBar() const { return m_pToolBar; }
    CDirCaption* GetCaption() const { return m_pCaption; }
    QTableView* GetView() const { return m_pView; }
    QLineEdit* GetPathBox() const { return m_pPathBox; }
    QXFileListModel* GetModel() const { return m_pModel; }
    // Selected rows in list order.
    std::vector<int> SelectedRows() const;

    // Ids and texts of the context menu, and whether each is enabled.
    struct MenuEntry {
        int id;
        QString text;
        bool enabled;
    };
    virtual std::vector<MenuEntry> MenuEntries() const = 0;
    // The context menu as it would open now; its actions carry their ids as data.
    QMenu* MakeContextMenu(QWidget* parent) const;

protected:
    // The command of a key typed in the list, or 0.
    virtual int KeyCommand(const QKeyEvent& key) const = 0;
    // A folder row opened (double-click, Enter).
    virtual void OpenRow(int row) = 0;
    // Enter in the path box.
    virtual void GoToTypedPath() = 0;
    // The rename editor's result for a row; true when the entry was renamed.
    virtual bool RenameRow(int row, const QString& typed) = 0;

    // The selection document of the selected rows; empty when none is selected.
    std::string SelectionDocument(std::vector<int>* rows = nullptr) const;
    // "No file selected." when nothing is selected; true when something is.
    bool RequireSelection();
    // One question for the whole selection before anything is deleted.
    bool ConfirmDelete(size_t count);
    void StartRename();
    // Adds a folder row after the folder was made, selects it and opens its editor.
    void AddFolderRowAndEdit(const QString& name);
    // Shows a folder's rows. A refresh of the same folder keeps the selected rows and the
    // current row by name; otherwise, or when none of them is listed any more, the first row
    // is current and selected.
    void ShowListing(const QXString& folder, std::vector<QXFileRow> rows);
    // Selects exactly these rows (list order) and makes `current` the current row (-1: none).
    void SelectRows(const std::vector<int>& rows, int current);
    void ResetPathBox();
    void Inform(const QString& text);
    bool Ask(const QString& text);
    void SendToController(const QXString& type, const QXString& subType, const std::string* json);
    QXString FrameInfo(const QXString& key) const;
    // The browse button of the local pane sits right of the path box.
    void SetBrowseButton(QWidget* button);

    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    IQXPaneHost* m_pHost = nullptr;
    QXString m_strCurPath;

private:
    void ShowContextMenu(const QPoint& pos);
    void Relayout();
    // Tab goes top to bottom: path box, "...", tool buttons, caption bar, list.
    void ChainTabOrder();

    QLineEdit* m_pPathBox;
    QWidget* m_pBrowse = nullptr;
    CQXToolBar* m_pToolBar;
    CDirCaption* m_pCaption;
    QTableView* m_pView;
    QXFileListModel* m_pModel;
};
