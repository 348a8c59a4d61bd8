#pragma once

#include "common/QXString.h"

// What the update server is sent and how its answers are read. Plain rules without any
// transport, so every odd answer can be tried without a server.
//
// Answers are read defensively: a member of the wrong type counts as missing, and no
// answer, however malformed, throws.
class QXUpdateProtocol {
public:
    static constexpr const char16_t* kAppName = u"QXSFTPClient";
    // The platform whose package the server is asked for; one build constant.
    static constexpr const char16_t* kAppOs = u"" QX_APP_OS;

    static constexpr const char16_t* kPath = u"appversion";
    static constexpr const char16_t* kCmdVersionCheck = u"appverchk";
    static constexpr const char16_t* kCmdInstallerUrl = u"appfileurl";
    static constexpr const char16_t* kCodeLatest = u"0000";
    static constexpr const char16_t* kCodeUpdate = u"0001";
    // Installer locations name a file below this folder of the download server.
    static constexpr const char16_t* kServedRoot = u"/var/www/html/";
    static constexpr size_t kMaxFileName = 128;

    // The "input" form fields: compact JSON, members in name order, and a line feed.
    static QXString VersionCheckInput(const QXString& sVersion);
    static QXString InstallerUrlInput();

    // "msgcode" and "msg" of an answer, or of the HTTP client's error text.
    struct Answer {
        bool bValid = false; // a JSON object with a text "msgcode"
        QXString sCode;
        QXString sMsg;       // "" when missing or not a text
    };
    static Answer ReadAnswer(const QXString& sText);

    // The installer location answer: "output"/"outblk1"/"fileurl" and, beside it, the
    // optional "sha256" (64 hex digits, kept in lower case).
    struct Location {
        Answer answer;
        bool bHasFileUrl = false;  // "fileurl" present as a text
        QXString sFileUrl;
        bool bChecksumValid = true; // false when "sha256" is present but not 64 hex digits
        QXString sSha256;           // empty when the answer has none
    };
    static Location ReadLocation(const QXString& sText);

    // The part of an installer location after the first served-root marker, as a
    // percent-encoded relative URL path, and the local name (its last segment). False
    // when there is no marker, a segment is empty, "." or "..", or the name is not a
    // plain file name.
    static bool SplitInstallerPath(const QXString& sFileUrl, QXString& sEncodedPath, QXString& sLocalName);

    // Letters, digits, ".", "_", "+", "-"; not starting with "." or "-"; 1 to 128 characters.
    static bool IsPlainFileName(const QXString& sName);
    // RFC 3986 unreserved characters stay; every other byte of the UTF-8 form becomes %XX.
    static QXString PercentEncodeSegment(const QXString& sSegment);
    static bool IsSha256Hex(const QXString& sText);
};
