/*
 * Forwards each host call to an object held by reference: pane paths to the view, messages to the
 * controller, progress to the overlay.
 */
#include "CSessionTransferHost.h"

#include "CSessionController.h"
#include "IQXSessionFrameView.h"
#include "QXPopWndUpDown.h"

QXString CSessionTransferHost::GetPanePath(int pane)
{
    return m_view.GetPanePath(pane);
}

void CSessionTransferHost::ShowMessage(const QXString& text)
{
    m_controller.ShowMessage(text);
}

void CSessionTransferHost::ShowProgress(const QXTransferProgress& progress)
{
    m_overlay.ShowProgress(progress);
}

void CSessionTransferHost::HideProgress()
{
    m_overlay.HideProgress();
}
