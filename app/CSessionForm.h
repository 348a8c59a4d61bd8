#pragma once

#include "SessionInfo.h"

#include "common/QXString.h"

#include <cstdint>

// The fields of the session dialog as typed, their checks, and how they go into and out
// of a SessionInfo record. No user interface: the dialog is a thin face over it.
//
// Texts are trimmed at both ends except the password (blanks can be part of it) and the
// base path. An empty key file means the agent's keys and the default key files. An empty group is "None" (no group).
class CSessionForm {
public:
    enum class Field { None, Name, Group, Host, Port, UserId, Password, KeyFile };
    struct Problem {
        Field field = Field::None;
        QXString message;
        bool IsOk() const { return field == Field::None; }
    };

    QXString m_strName;
    QXString m_strGroup;
    QXString m_strHost;
    QXString m_strPort;
    QXString m_strUserId;
    QXString m_strPassword; // plain, as typed
    QXString m_strBasePath;
    QXString m_strKeyFile;
    bool m_bSaveId = true;
    bool m_bSavePassword = false;

    // The fields for a record: create mode gives the defaults (port 22, group "None",
    // user ID saved, password not); modify mode shows the stored values, the user ID only
    // when it is saved and the stored password unscrambled only when it is saved.
    static CSessionForm FromRecord(const SessionInfo& info, bool modify);

    // The first problem, in the order name, group, host, port, key file; Field::None when none.
    Problem Check() const;
    // Copies checked fields into the record. The user ID only when "Save" is checked
    // (otherwise the earlier one stays); a typed password scrambled with the session's
    // key when "Save" is checked (an empty field keeps the stored one); an unchecked
    // password "Save" removes the stored password. The key file is stored as checked (an
    // empty field clears it).
    void ApplyTo(SessionInfo& info) const;

    // The text's host rule, plus single-label names, upper case and IPv6 literals.
    static bool IsValidHost(const QXString& host);
    // 1 to 65535 written in decimal digits.
    static bool ParsePort(const QXString& text, int32_t& port);

    static QXString Trimmed(const QXString& text);
    // The key file as it is checked and stored: trimmed, a leading "~/" taken as the home folder.
    QXString KeyFilePath() const;
};
