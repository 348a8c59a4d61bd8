#pragma once

#include "IQXTransferHost.h"

class CSessionController;
class IQXSessionFrameView;
class QXPopWndUpDown;

// The session window as its transfers see it: pane folders from the window, messages in
// the controller's queue of prompts, progress in the overlay.
class CSessionTransferHost : public IQXTransferHost {
public:
    CSessionTransferHost(IQXSessionFrameView& view, CSessionController& controller, QXPopWndUpDown& overlay)
        : m_view(view), m_controller(controller), m_overlay(overlay)
    {
    }

    QXString GetPanePath(int pane) override;
    void ShowMessage(const QXString& text) override;
    void ShowProgress(const QXTransferProgress& progress) override;
    void HideProgress() override;

private:
    IQXSessionFrameView& m_view;
    CSessionController& m_controller;
    QXPopWndUpDown& m_overlay;
};
