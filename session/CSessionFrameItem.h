#pragma once

#include "ISessionFrame.h"

#include "common/QXString.h"

#include <QPointer>
#include <QWidget>

// One entry of the registry of open session windows. The window pointer is guarded:
// an entry whose window is gone counts as absent.
class CSessionFrameItem {
public:
    QXString m_strSessionId;
    QXString m_strTitle;            // the title the window was created with
    QPointer<QWidget> m_pWindow;
    ISessionFrame* m_pFrame = nullptr; // the same object as m_pWindow; valid while it is

    bool IsAlive() const { return !m_pWindow.isNull(); }
};
