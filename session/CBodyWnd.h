#pragma once

#include "IQXPaneHost.h"
#include "common/QXString.h"

#include <QWidget>

#include <string>

class CFlatSplitterWnd;
class IQXBodyHost;
class IQXBodyPane;

// The body of a session window: the local pane left, the remote pane right, a splitter
// between them inside a 1-pixel sunken border; and the switchboard between the panes and
// the controller.
class CBodyWnd : public QWidget, public IQXPaneHost {
    Q_OBJECT
public:
    CBodyWnd(IQXBodyHost* host, QWidget* parent = nullptr);

    // Takes the panes (their widgets become the splitter's) and sets the left column.
    void SetPanes(IQXBodyPane* local, IQXBodyPane* remote, int columnWidth);
    // 0 the local pane, 1 the remote pane, 2 the controller for "upload", "download",
    // "delfolder" and "remotecopy"; anything else is dropped.
    void RouteRequest(int target, const QXString& type, const QXString& subType, const std::string* json) override;
    // The folder of pane 0 or 1; empty for another index.
    QXString GetPanePath(int pane) const;
    QXString GetFrameInfo(const QXString& key) const override;
    CFlatSplitterWnd* Splitter() const { return m_pSplitter; }
    IQXBodyPane* LocalPane() const { return m_pLocal; }
    IQXBodyPane* RemotePane() const { return m_pRemote; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CFlatSplitterWnd* m_pSplitter;
    IQXBodyPane* m_pLocal = nullptr;
    IQXBodyPane* m_pRemote = nullptr;
    IQXBodyHost* m_pHost;
};
