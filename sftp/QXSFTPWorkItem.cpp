/*
 * Runs one queued command on a pool thread and reports its life to the delegate: a start event,
 * the command's own events through the session, then an end event carrying the success flag.
 * Cancel and Run work through two atomic flags, so an item cancelled before its run reports the
 * cancel outcome and never runs the command.
 */
#include "QXSFTPWorkItem.h"

#include "QXSFTPCodes.h"
#include "QXSFTPEventText.h"
#include "QXSFTPSession.h"
#include "common/QXRandomId.h"

QXSFTPWorkItem::QXSFTPWorkItem(QXSFTPSession* session, int cmd, IQXSFTPWorkItemDelegate* delegate)
    : m_sItemId(QXRandomId::Make(QXRandomId::kItemIdLength)), m_pSession(session), m_nCmd(cmd),
      m_pDelegate(delegate)
{
}

void QXSFTPWorkItem::Cancel()
{
    // Order matters: Run sets the running flag and then looks at the cancel flag.
    m_bCancelled = true;
    m_bRunning = false;
}

bool QXSFTPWorkItem::Run(QXSFTPWorkItem* item)
{
    item->reportWorkEvent(QXSFTPEvt::Start, QXSFTPStatus::Success, 0, QXString());
    item->m_bRunning = true;
    if (item->m_bCancelled) {
        item->m_bRunning = false;
        item->reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::Canceled, u"SFTP Canceled by user!!");
    } else {
        // m_bSucceeded starts false, so the end event reports failure unless runCommand set it.
        item->m_pSession->runCommand(*item);
    }
    item->m_bRunning = false;
    // itemFinished comes before the end event and the delete, while the item is still valid.
    item->m_pSession->itemFinished(item);
    item->reportWorkEvent(QXSFTPEvt::End, item->m_bSucceeded ? QXSFTPStatus::Success : QXSFTPStatus::Failure, 0,
                          QXString());
    // The item deletes itself, so nothing may touch it after Run returns.
    delete item;
    return true;
}

void QXSFTPWorkItem::reportWorkEvent(uint8_t workEvt, int status, int errCode, const QXString& errMsg,
                                     const Json::Value* info)
{
    reportText(workEvt, status, errCode != 0,
               QXSFTPEventText::WorkEvent(m_nCmd, workEvt, status, m_sItemId, errCode, errMsg, info).c_str());
}

void QXSFTPWorkItem::reportText(uint8_t workEvt, int status, bool failed, const char* text)
{
    if (m_pDelegate)
        m_pDelegate->onWorkItemEvent(m_sItemId, workEvt, static_cast<uint8_t>(status), static_cast<uint8_t>(m_nCmd),
                                     failed, text);
}
