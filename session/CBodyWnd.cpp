/*
 * Builds the session body and routes pane requests. A vertical layout with a 1-pixel margin holds
 * one flat splitter, and paintEvent draws a sunken border into that margin. SetPanes puts the
 * local pane's widget in column 0 and the remote pane's in column 1. RouteRequest sends a request
 * by target index to a pane or to the controller, and GetFrameInfo forwards to the controller.
 * Until SetPanes runs, both pane pointers are null and requests for targets 0 and 1 are dropped.
 */
#include "CBodyWnd.h"

#include "CFlatSplitterWnd.h"
#include "IQXBodyHost.h"
#include "IQXBodyPane.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kMinRemoteWidth = 160; // the pane's tool bar stays whole
}

CBodyWnd::CBodyWnd(IQXBodyHost* host, QWidget* parent) : QWidget(parent), m_pHost(host)
{
    auto* layout = new QVBoxLayout(this);
    // The 1-pixel margins leave a free ring around the splitter, where paintEvent draws the border
    // along the widget's edge.
    layout->setContentsMargins(1, 1, 1, 1);
    m_pSplitter = new CFlatSplitterWnd(this);
    layout->addWidget(m_pSplitter);
}

void CBodyWnd::SetPanes(IQXBodyPane* local, IQXBodyPane* remote, int columnWidth)
{
    m_pLocal = local;
    m_pRemote = remote;
    m_pSplitter->addWidget(local->PaneWidget());
    m_pSplitter->addWidget(remote->PaneWidget());
    // With stretch 0 on the left and 1 on the right, resizing the window changes only the remote
    // column, so the local column keeps columnWidth.
    m_pSplitter->setStretchFactor(0, 0);
    m_pSplitter->setStretchFactor(1, 1);
    // The server's side never vanishes: a narrow window or a drag to the right edge takes
    // the width from the left column.
    remote->PaneWidget()->setMinimumWidth(kMinRemoteWidth);
    m_pSplitter->setCollapsible(1, false);
    m_pSplitter->SetColumnWidth(columnWidth);
}

void CBodyWnd::RouteRequest(int target, const QXString& type, const QXString& subType, const std::string* json)
{
    switch (target) {
    case 0:
        if (m_pLocal)
            m_pLocal->OnPaneRequest(type, subType, json);
        break;
    case 1:
        if (m_pRemote)
            m_pRemote->OnPaneRequest(type, subType, json);
        break;
    case 2:
        // Only these four request types reach the controller; any other type sent to target 2 is
        // dropped silently.
        if (m_pHost && (type == u"upload" || type == u"download" || type == u"delfolder" || type == u"remotecopy"))
            m_pHost->OnRequest(type, subType, json);
        break;
    default:
        break;
    }
}

QXString CBodyWnd::GetPanePath(int pane) const
{
    const IQXBodyPane* p = pane == 0 ? m_pLocal : pane == 1 ? m_pRemote : nullptr;
    return p ? p->GetCurrentPath() : QXString();
}

QXString CBodyWnd::GetFrameInfo(const QXString& key) const
{
    return m_pHost ? m_pHost->GetFrameInfo(key) : QXString();
}

void CBodyWnd::paintEvent(QPaintEvent*)
{
    // The sunken border: shadow on the top and left, light on the bottom and right.
    QPainter painter(this);
    const QRect r = rect();
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
}
