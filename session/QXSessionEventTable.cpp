/*
 * Maps an engine event to the window's reaction, choosing first by command and then by status or
 * work event. Any command not listed here gives None.
 */
#include "QXSessionEventTable.h"

#include "sftp/QXSFTPCodes.h"

using Action = QXSessionEventTable::Action;

QXSessionEventTable::Action QXSessionEventTable::Decide(uint8_t status, uint8_t cmd, uint8_t workEvt)
{
    switch (cmd) {
    case QXSFTPCmd::Connect:
        switch (status) {
        case QXSFTPStatus::Success:
            return Action::LoginStep;
        case QXSFTPStatus::HostKeyUnknown:
            return Action::HostKeyUnknown;
        case QXSFTPStatus::HostKeyChanged:
            return Action::HostKeyChanged;
        case QXSFTPStatus::HostKeyRejected:
            return Action::HostKeyRejected;
        default:
            return Action::ConnectFailed;
        }
    case QXSFTPCmd::Login:
        switch (status) {
        case QXSFTPStatus::Success:
            return Action::LoginSucceeded;
        case QXSFTPStatus::Failure:
            return Action::LoginRejected;
        case QXSFTPStatus::NotReady:
        case QXSFTPStatus::SftpInitFailed:
            return Action::LoginIncomplete;
        case QXSFTPStatus::Disconnected:
            return Action::LoginLost;
        default:
            return Action::None;
        }
    // A listing gives its result only for a successful Process event. An End event gives
    // ListingEnd whatever its status.
    case QXSFTPCmd::ListDir:
        if (workEvt == QXSFTPEvt::Process)
            return status == QXSFTPStatus::Success ? Action::ListingResult
                 : status == QXSFTPStatus::Failure ? Action::ErrorReport
                                                   : Action::None;
        if (workEvt == QXSFTPEvt::End)
            return Action::ListingEnd;
        // A listing the engine refused to queue says why in a session event.
        return workEvt == QXSFTPEvt::Session && status == QXSFTPStatus::Failure ? Action::ErrorReport : Action::None;
    // Every upload or download event goes to the transfer batch, whatever its status.
    case QXSFTPCmd::Upload:
    case QXSFTPCmd::Download:
        return Action::TransferEvent;
    // Every rename event, success or failure, refreshes the remote pane.
    case QXSFTPCmd::Rename:
        return Action::RemoteRefresh;
    // The end of a tree deletion is reported once on End. Failures are reported from Process or
    // Session events; any other event is ignored.
    case QXSFTPCmd::DeleteDir:
        if (workEvt == QXSFTPEvt::End)
            return Action::DeleteDirEnd;
        if ((workEvt == QXSFTPEvt::Process || workEvt == QXSFTPEvt::Session) && status == QXSFTPStatus::Failure)
            return Action::ErrorReport;
        return Action::None;
    default:
        return Action::None;
    }
}
