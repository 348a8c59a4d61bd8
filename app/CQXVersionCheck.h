#pragma once

#include "common/QXString.h"
#include "http/QXHttpReply.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class CEnvMng;
class QXHttpClient;

// The version check and the download of a newer version, without widgets: it asks the
// update server, reads its answers and saves the file; whoever shows it listens to the
// signals and answers the update question.
//
// Lives on the GUI thread. The HTTP client calls back on its workers; each call is
// copied there and posted here, so every step runs on this object's thread, after the
// request's index has been stored.
//
// A downloaded file is only ever saved, never run: it lands in the private temp place,
// written atomically, and only when it matches the checksum the server gave (if any).
class CQXVersionCheck : public QObject {
    Q_OBJECT
public:
    enum class Stage { Idle, Checking, Asking, Locating, Downloading };

    // "net.ini": the base addresses of the check (server 1) and the download (server 3).
    static constexpr const char16_t* kNetSection = u"UPDATE";
    static constexpr const char16_t* kCheckUrlKey = u"CHECK_URL";
    static constexpr const char16_t* kDownloadUrlKey = u"DOWNLOAD_URL";

    static constexpr const char16_t* kMsgLatest = u"This program is the latest version.";
    static constexpr const char16_t* kMsgAskUpdate = u"An updated version exists. Do you want to update?";
    static constexpr const char16_t* kFmtCheckFailed = u"[%s] %s\nUpdate version can not be checked!!";
    static constexpr const char16_t* kFmtLocationFailed = u"[%s] %s\nNew SetupFile URL Not Found!!";
    static constexpr const char16_t* kMsgBadPath = u"The file path is not valid!!";
    static constexpr const char16_t* kFmtDownloadFailed = u"[%s] %s\nThe update file could not be downloaded!!";
    static constexpr const char16_t* kMsgChecksumMismatch =
        u"The downloaded file does not match its checksum and was discarded!!";
    static constexpr const char16_t* kFmtSaved = u"The new version was saved to\n%s";
    static constexpr const char16_t* kMsgOpenFailed = u"Installation file execution failed. Please update again!!";

    explicit CQXVersionCheck(QObject* parent = nullptr);
    // Stops the HTTP client first: transfers under way end, and nothing more is reported.
    ~CQXVersionCheck() override;
    CQXVersionCheck(const CQXVersionCheck&) = delete;
    CQXVersionCheck& operator=(const CQXVersionCheck&) = delete;

    // Registers the two base addresses. Only https addresses are used: the answer names
    // the file and its checksum, so it must come from a verified server. Any other
    // address is left out, and a check then fails with the client's "URL Not Found!".
    void SetServers(const QXString& sCheckUrl, const QXString& sDownloadUrl);
    // The addresses from "net.ini".
    void LoadServers(const CEnvMng& env);
    // Extra certificate authorities trusted for a private update server.
    void SetCaBundle(const QXString& sPath);
    // Where downloads are saved; by default the program's temp place.
    void SetTargetDir(const QString& sDir);

    // Starts a check; false (nothing sent) while a check or download runs, or after Stop.
    bool CheckVersion();
    // The answer to updateOffered: Yes asks for the file's location and downloads it.
    void AnswerUpdate(bool bYes);
    // Stops the HTTP client for good (the main dialog's closing routine).
    void Stop();

    Stage GetStage() const { return m_stage; }
    bool IsBusy() const { return m_stage != Stage::Idle; }

signals:
    void busyChanged(bool bBusy);
    void information(const QString& sText);
    void warning(const QString& sText);
    // Yes/No question; answer with AnswerUpdate.
    void updateOffered(const QString& sQuestion);
    void downloadStarted();
    void downloadProgress(int nPercent);
    // bChecked: the file matched the checksum the server gave.
    void downloadSaved(const QString& sPath, bool bChecked);

private:
    enum Kind : intptr_t { kKindCheck = 1, kKindLocation = 2, kKindDownload = 3 };
    struct Delivery;

    QXHttpCallback MakeCallback();
    int SendForm(const char16_t* pCmd, const QXString& sInput, Kind kind);
    void OnDelivery(const Delivery& d);
    void OnVersionReply(const Delivery& d);
    void OnLocationReply(const Delivery& d);
    void DownloadInstaller(const QXString& sFileUrl, const QXString& sSha256);
    void OnInstallerData(const Delivery& d);
    bool SaveInstaller(const Delivery& d, QString& sPath, QXString& sError);
    void SetStage(Stage stage);
    void Finish();
    void FinishWithWarning(const QXString& sText);
    void Expect(Kind kind, int nReqIdx);

    std::unique_ptr<QXHttpClient> m_client;
    Stage m_stage = Stage::Idle;
    // Request indexes of the last request of each kind; -1 before the first.
    int m_nReqVerChk = -1;
    int m_nReqFileUrl = -1;
    int m_nReqDownload = -1;
    // Each request carries a serial number, so an answer to an older request whose item
    // was reused under the same index is still told apart.
    intptr_t m_nSerial = 0;
    intptr_t m_nExpectedSerial = -1;
    QXString m_sLocalName;
    QXString m_sSha256;
    QString m_sTargetDir;
};
