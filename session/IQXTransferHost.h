#pragma once

#include "common/QXString.h"

struct QXTransferProgress;

// What the transfers of a session window need from the window, on its thread.
class IQXTransferHost {
public:
    virtual ~IQXTransferHost() = default;
    // The folder a pane shows: 0 local, 1 remote.
    virtual QXString GetPanePath(int pane) = 0;
    // One message box with OK, shown behind any box that is open.
    virtual void ShowMessage(const QXString& text) = 0;
    // Shows the progress overlay with these texts, or updates it.
    virtual void ShowProgress(const QXTransferProgress& progress) = 0;
    virtual void HideProgress() = 0;
};
