#pragma once

#include "IQXBodyPane.h"
#include "IQXDirCaptionDelegate.h"
#include "IQXToolBarListener.h"

#include <QWidget>

#include <set>

class CBodyWnd;
class CDirCaption;
class CQXToolBar;
class QListWidget;
class QListWidgetItem;
class QXSFTPClient;

// A plain file pane: the pane's tool bar, its caption bar and a list of the folder's
// names (folders first), for the local file system (side 0) or the session's server
// (side 1). It browses (open a folder, Up Path, Refresh, the caption bar); the file
// operations belong to the full panes, which take its place through IQXBodyPane.
class CPlainFilePane : public QWidget, public IQXBodyPane, public IQXToolBarListener, public IQXDirCaptionDelegate {
    Q_OBJECT
public:
    // `client` serves the remote side; `startPath` is the folder shown on "initpath".
    CPlainFilePane(int side, CBodyWnd* body, QXSFTPClient* client, const QXString& startPath, QWidget* parent = nullptr);

    QWidget* PaneWidget() override { return this; }
    void OnPaneRequest(const QXString& type, const QXString& subType, const std::string* json) override;
    QXString GetCurrentPath() const override { return m_sPath; }
    void OnToolCommand(int code) override;
    void onSelectDirectory(const QXString& path, int reserved) override;
    void onRequestSubDirs(const QXString& path) override;

    CQXToolBar* ToolBar() const { return m_pToolBar; }
    CDirCaption* Caption() const { return m_pCaption; }
    QListWidget* List() const { return m_pList; }
    // Shows the folder: at once for the local side, when its listing arrives for the remote one.
    void Open(const QXString& path);

private:
    void ShowRows(const QXString& path, const std::vector<struct QXFileRow>& rows);
    void OnActivated(QListWidgetItem* item);
    QXString FrameName() const;

    int m_nSide;
    CBodyWnd* m_pBody;
    QXSFTPClient* m_pClient;
    QXString m_sStartPath;
    QXString m_sPath;
    CQXToolBar* m_pToolBar;
    CDirCaption* m_pCaption;
    QListWidget* m_pList;
    std::set<QXString> m_displayIds; // remote listings asked for to be shown
    std::set<QXString> m_subDirIds;  // remote listings asked for by the caption bar
};
