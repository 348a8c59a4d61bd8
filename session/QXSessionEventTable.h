#pragma once

#include <cstdint>

// What the session window does with an engine event, by its three codes alone.
class QXSessionEventTable {
public:
    enum class Action {
        None,
        LoginStep,          // connected: log in (notification 0, 0)
        ConnectFailed,      // the network-error question (notification 5)
        HostKeyUnknown,     // ask about the key, answer through answerHostKey
        HostKeyChanged,     // warn; the engine has released the connection
        HostKeyRejected,    // the key was refused: close
        LoginSucceeded,     // logged in: the remote pane starts (notification 1, 0)
        LoginRejected,      // the password was refused (notification 0, 1)
        LoginIncomplete,    // login statuses 2 and 4: tell the user, offer to reconnect
        LoginLost,          // the connection was lost during the login: offer to reconnect
        ListingResult,      // a folder listing: for display or for a folder download
        ListingEnd,         // a listing ended, with or without a result
        ErrorReport,        // "[errcode] errmsg"
        TransferEvent,      // upload or download progress, for the transfer batch
        RemoteRefresh,      // a rename ended (notification 1, 1)
        DeleteDirEnd,       // a folder tree deletion ended: end its wait, refresh the remote pane
    };

    static Action Decide(uint8_t status, uint8_t cmd, uint8_t workEvt);
};
