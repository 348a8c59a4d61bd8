#pragma once

#include "common/QXString.h"

#include <cstdint>

// The settings of one stored session, as "session.ini" holds them under the session's
// identifier. Lent by pointer to the dialogs and the session window, which change it.
class SessionInfo {
public:
    QXString m_strName;                     // "NAME"
    QXString m_strHost;                     // "HOSTNAME"
    int32_t m_nPort = 22;                   // "PORT"
    bool m_bSaveId = true;                  // "USESAVEID"
    bool m_bSavePassword = false;           // "USESAVEPASSWD"
    QXString m_strUserId;                   // "USERID"
    QXString m_strPassword;                 // "PASSWORD", scrambled form only
    QXString m_strGroup;                    // "GROUP"; "None" for no group
    QXString m_strLogPath;                  // "LOGPATH"
    int32_t m_nColPos = 445;                // "MLRCOLPOS"
    QXString m_strKeyFile;                  // "KEYFILE", a private key to log in with; empty: the defaults
    QXString m_strLastLocalPath;            // "LASTLOCALPATH"
    QXString m_strLastRemotePath = u"/";    // "LASTREMOTEPATH"
    QXString m_strSessionId;                // the section name
    QXString m_strSaveFramePos;             // "SAVEFRAMEPOS", "left`top`right`bottom"
};
