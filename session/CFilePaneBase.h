#pragma once

#include "QXFileListModel.h"
#include "common/QXString.h"

#include <QWidget>

#include <string>
#include <utility>
#include <vector>

class IQXPaneHost;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QTableView;
class QXSelectionDoc;

// What the local and the remote pane share: the path box, the slots of the tool bar and
// the caption bar, the file list with its model, the keys (taken only while the list
// itself has the focus), the context menu and the rename editor.
class CFilePaneBase : public QWidget {
    Q_OBJECT
public:
    explicit CFilePaneBase(QWidget* parent = nullptr);
    ~CFilePaneBase() override;

    // The tool bar and the caption bar of the window are placed above the list; the pane
    // takes them as children.
    void SetToolBar(QWidget* bar);
    void SetCaptionBar(QWidget* caption);
    void SetHost(IQXPaneHost* host) { m_pHost = host; }

    // A tool command (the tool bar's and the context menu's ids).
    virtual void OnToolCommand(int id) = 0;
    // A folder chosen in the caption bar.
    virtual void OnSelectDirectory(const QXString& path) = 0;
    virtual void OnRequest(const QXString& type, const QXString& subType, const std::string* json) = 0;

    const QXString& GetCurPath() const { return m_strCurPath; }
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

signals:
    // The folder the list now shows (for the caption bar).
    void pathShown(const QXString& path);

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
    void ShowListing(const QXString& folder, std::vector<QXFileRow> rows);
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

    QLineEdit* m_pPathBox;
    QWidget* m_pBrowse = nullptr;
    QWidget* m_pToolBar = nullptr;
    QWidget* m_pCaption = nullptr;
    QTableView* m_pView;
    QXFileListModel* m_pModel;
};
