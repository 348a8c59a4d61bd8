#pragma once

#include "IQXSFTPWorkItemDelegate.h"
#include "common/QXString.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>

class QXSFTPSession;

// One queued command. Created by the session, owned by the session's pool from the push
// on; its run sends the start event, the command's own events and the end event, then
// deletes it.
class QXSFTPWorkItem {
public:
    QXSFTPWorkItem(QXSFTPSession* session, int cmd, IQXSFTPWorkItemDelegate* delegate);
    virtual ~QXSFTPWorkItem() = default;

    // The pool's run function for engine items.
    static bool Run(QXSFTPWorkItem* item);

    // Asks the command to stop: a running command stops at its next step, a queued one
    // reports the cancel outcome as soon as it is run.
    void Cancel();
    bool IsRunning() const { return m_bRunning.load(); }

    void reportWorkEvent(uint8_t workEvt, int status, int errCode, const QXString& errMsg,
                         const Json::Value* info = nullptr);
    // For a text already built (the listing event) with the status it holds.
    void reportText(uint8_t workEvt, int status, bool failed, const char* text);

    QXString m_sItemId;
    QXSFTPSession* m_pSession;
    int m_nCmd = -1;
    QXString m_sPath1; // local path of an upload or download
    QXString m_sPath2; // remote path: transfer, listing, tree delete
    QXString m_sPath3; // destination of a server-side copy
    bool m_bFlagA = false; // listing: include names beginning with "."
    bool m_bFlagB = false; // listing: descend into sub-directories
    IQXSFTPWorkItemDelegate* m_pDelegate;
    bool m_bSucceeded = false;

private:
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bCancelled{false};
};
