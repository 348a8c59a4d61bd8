/*
 * Runs the update check as a small state machine over an HTTP client: a version form request, a
 * question to the user, a request for the installer's location, then the download, which is
 * hashed, compared with the server's checksum and saved. Replies arrive on client workers, are
 * copied there and queued to this object's thread. OnDelivery accepts a reply only when its
 * serial, request index, kind and stage all match the current step. Every end or failure goes
 * through Finish, which resets the expected serial and the stage; the UI learns everything through
 * signals.
 */
#include "CQXVersionCheck.h"

#include "app/CEnvMng.h"
#include "app/QXUpdateProtocol.h"
#include "common/CQXDirMng.h"
#include "common/CQXLogMng.h"
#include "common/CQXWinUtilFunc.h"
#include "controls/QXQtString.h"
#include "http/QXHttpClient.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QSaveFile>

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

constexpr const char16_t* kResponseDataError = u"Response Data Error!";
constexpr const char16_t* kCodeResponseData = u"-994";

bool IsHttps(const QXString& sUrl)
{
    return sUrl.Left(8).CompareNoCase(QXString(u"https://")) == 0;
}

// "reqidx" of the client's description text; -1 when it is missing.
bool ReadReqIdx(const QXString& sDescription, int& nReqIdx)
{
    const std::string text = sDescription.ToUtf8();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // Text that is not a JSON object returns false, and OnDelivery then drops the reply; for
    // {"reqidx":3} the index is 3.
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
        return false;
    const Json::Value* idx = root.find("reqidx", "reqidx" + 6);
    // A missing or non-integer reqidx gives -1, which OnDelivery also drops.
    nReqIdx = idx && idx->isInt() ? idx->asInt() : -1;
    return true;
}

} // namespace

// One callback of the HTTP client, copied on its worker: the reply's bytes are valid
// only during the call.
struct CQXVersionCheck::Delivery {
    // nKind and nSerial carry back the request's nParam1 and nParam2: the request kind and the run
    // serial.
    intptr_t nKind = 0;
    intptr_t nSerial = 0;
    int nReqType = 0;
    int nDataType = 0;
    int nStep = 0;
    int nErrCode = 0;
    long nStatus = 0;
    size_t nLength = 0;
    QXString sName;
    QXString sText;
    QXString sDetail;
    QByteArray bytes;
    QByteArray sha256; // lower-case hex of the bytes
};

CQXVersionCheck::CQXVersionCheck(QObject* parent) : QObject(parent), m_client(std::make_unique<QXHttpClient>())
{
}

CQXVersionCheck::~CQXVersionCheck()
{
    // Workers still report while the client stops; they post to this object, whose
    // pending events go with it.
    m_client.reset();
}

void CQXVersionCheck::SetServers(const QXString& sCheckUrl, const QXString& sDownloadUrl)
{
    if (!m_client)
        return;
    // The reference members bind to the arguments, so the table is valid only within this call.
    const struct {
        int nServer;
        const QXString& sUrl;
    } servers[] = {{QXHttpClient::kRequestServer, sCheckUrl}, {QXHttpClient::kDownloadServer, sDownloadUrl}};
    for (const auto& server : servers) {
        // Only https addresses reach the client; any other address is logged, and an empty one is
        // skipped silently.
        if (IsHttps(server.sUrl))
            m_client->SetServerURL(server.nServer, server.sUrl);
        else if (!server.sUrl.IsEmpty())
            CQXLogMng::GetInstance().LogDebug(u"update server %d left out: not an https address", server.nServer);
    }
}

void CQXVersionCheck::LoadServers(const CEnvMng& env)
{
    SetServers(env.GetString(CEnvMng::kNetIni, kNetSection, kCheckUrlKey),
               env.GetString(CEnvMng::kNetIni, kNetSection, kDownloadUrlKey));
}

void CQXVersionCheck::SetCaBundle(const QXString& sPath)
{
    if (m_client)
        m_client->SetCaBundle(sPath);
}

void CQXVersionCheck::SetTargetDir(const QString& sDir)
{
    m_sTargetDir = sDir;
}

bool CQXVersionCheck::CheckVersion()
{
    // Refuses while a run is in progress or after Stop removed the client. It returns true once a
    // run has begun, even when queuing failed and a warning was already emitted.
    if (!m_client || IsBusy())
        return false;
    // The stage is set before sending, so busyChanged reaches the link first; a queuing failure
    // then finishes the run again.
    SetStage(Stage::Checking);
    const int idx = SendForm(QXUpdateProtocol::kCmdVersionCheck,
                             QXUpdateProtocol::VersionCheckInput(CQXWinUtilFunc::GetProductVersion()), kKindCheck);
    if (idx < 0)
        FinishWithWarning(QXString::Format(kFmtCheckFailed, u"-1", u"No request could be queued."));
    return true;
}

void CQXVersionCheck::AnswerUpdate(bool bYes)
{
    // Only an answer while the question of the current run is pending counts; late or repeated
    // answers are ignored.
    if (m_stage != Stage::Asking)
        return;
    if (!bYes) {
        Finish();
        return;
    }
    SetStage(Stage::Locating);
    const int idx = SendForm(QXUpdateProtocol::kCmdInstallerUrl, QXUpdateProtocol::InstallerUrlInput(), kKindLocation);
    if (idx < 0)
        FinishWithWarning(QXString::Format(kFmtLocationFailed, u"-1", u"No request could be queued."));
}

void CQXVersionCheck::Stop()
{
    // The stage is set directly, so no busyChanged is emitted. With the client gone, CheckVersion
    // refuses from now on, and queued deliveries meet an expected serial of -1.
    m_client.reset();
    m_nExpectedSerial = -1;
    m_stage = Stage::Idle;
}

QXHttpCallback CQXVersionCheck::MakeCallback()
{
    // Runs on a client worker: it copies the reply and hashes the bytes there, then queues
    // OnDelivery to this object's thread.
    return [this](const QXHttpReply& reply) {
        Delivery d;
        d.nKind = reply.nParam1;
        d.nSerial = reply.nParam2;
        d.nReqType = reply.nReqType;
        d.nDataType = reply.nDataType;
        d.nStep = reply.nStep;
        d.nErrCode = reply.nErrCode;
        d.nStatus = reply.nStatus;
        d.nLength = reply.nLength;
        d.sName = reply.sName;
        d.sText = reply.sText;
        d.sDetail = reply.sDetail;
        if (reply.pData) {
            d.bytes = QByteArray(reinterpret_cast<const char*>(reply.pData), static_cast<qsizetype>(reply.nLength));
            d.sha256 = QCryptographicHash::hash(d.bytes, QCryptographicHash::Sha256).toHex();
        }
        QMetaObject::invokeMethod(this, [this, d = std::move(d)] { OnDelivery(d); }, Qt::QueuedConnection);
    };
}

int CQXVersionCheck::SendForm(const char16_t* pCmd, const QXString& sInput, Kind kind)
{
    QXHttpRequest request;
    request.sPath = QXUpdateProtocol::kPath;
    request.nReqType = QXHttpWorkItem::kReqPost;
    request.nDataType = QXHttpWorkItem::kDataForm;
    request.formValues[u"cmd"][0] = pCmd;
    request.formValues[u"input"][0] = sInput;
    request.callback = MakeCallback();
    request.pContext = this;
    request.nParam1 = kind;
    // Every request gets a new serial, and the expected one is replaced with it, so replies to any
    // earlier request no longer match.
    request.nParam2 = m_nExpectedSerial = ++m_nSerial;
    const int idx = m_client->Request(request);
    // The index is recorded even when it is -1; OnDelivery drops every delivery whose index is
    // below 0.
    Expect(kind, idx);
    return idx;
}

void CQXVersionCheck::Expect(Kind kind, int nReqIdx)
{
    switch (kind) {
    case kKindCheck:
        m_nReqVerChk = nReqIdx;
        break;
    case kKindLocation:
        m_nReqFileUrl = nReqIdx;
        break;
    case kKindDownload:
        m_nReqDownload = nReqIdx;
        break;
    }
}

void CQXVersionCheck::OnDelivery(const Delivery& d)
{
    const bool progress = d.nStep == QXHttpReply::kStepProgress;
    CQXLogMng& log = CQXLogMng::GetInstance();
    log.LogDebug(u"onReceiveHttpData(%d,%d,Step:%d, %d %s)\n", d.nReqType, d.nDataType, d.nStep,
                 static_cast<unsigned long long>(d.nLength), progress ? u"Percent" : u"bytes");
    log.LogDebug(u"RequestRet ^%s^", d.sName);
    int idx = -1;
    if (!ReadReqIdx(d.sName, idx)) {
        log.LogDebug(u"Json Parse False!!!!");
        return;
    }
    // Replies of an older request, or without a request index, are dropped.
    if (d.nSerial != m_nExpectedSerial || idx < 0)
        return;
    if (progress) {
        // For progress steps nLength carries the percentage, and only download progress is shown.
        if (d.nKind != kKindDownload)
            return;
        log.LogDebug(u"DOWNLOADING Contents %d Percent", static_cast<unsigned long long>(d.nLength));
        if (idx == m_nReqDownload && m_stage == Stage::Downloading)
            emit downloadProgress(static_cast<int>(std::min<size_t>(d.nLength, 100)));
        return;
    }
    // Dispatch needs the kind, the recorded request index and the stage to all match.
    if (d.nKind == kKindCheck && idx == m_nReqVerChk && m_stage == Stage::Checking)
        OnVersionReply(d);
    else if (d.nKind == kKindLocation && idx == m_nReqFileUrl && m_stage == Stage::Locating)
        OnLocationReply(d);
    else if (d.nKind == kKindDownload && idx == m_nReqDownload && m_stage == Stage::Downloading)
        OnInstallerData(d);
}

namespace {

// The answer of a form request, or the code and text to show when there is none: the
// client's error text, an error status, or a body that is no answer.
bool ReadFormOutcome(int nErrCode, long nStatus, const QXString& sText, QXUpdateProtocol::Answer& answer)
{
    // On a client error, the server's answer is kept when the text holds one; otherwise the code
    // is the client's error code with the generic message.
    if (nErrCode != 0) {
        answer = QXUpdateProtocol::ReadAnswer(sText);
        if (!answer.bValid) {
            answer.sCode = QXString::Format(u"%d", nErrCode);
            answer.sMsg = kResponseDataError;
        }
        return false;
    }
    // Example: status 404 gives code "404" and "HTTP status 404".
    if (nStatus < 200 || nStatus > 299) {
        answer.sCode = QXString::Format(u"%ld", nStatus);
        answer.sMsg = QXString::Format(u"HTTP status %ld", nStatus);
        return false;
    }
    answer = QXUpdateProtocol::ReadAnswer(sText);
    if (!answer.bValid) {
        CQXLogMng::GetInstance().LogDebug(u"Json Parse False!!!!");
        // A 2xx body that is no answer gives code -994.
        answer.sCode = kCodeResponseData;
        answer.sMsg = kResponseDataError;
        return false;
    }
    return true;
}

} // namespace

void CQXVersionCheck::OnVersionReply(const Delivery& d)
{
    CQXLogMng::GetInstance().LogDebug(u"[AppVersionCheck] RecvData ^%s^", d.sText);
    QXUpdateProtocol::Answer answer;
    const bool answered = ReadFormOutcome(d.nErrCode, d.nStatus, d.sText, answer);
    if (answered && answer.sCode == QXUpdateProtocol::kCodeLatest) {
        CQXLogMng::GetInstance().LogDebug(u"Recently Version..");
        // Finish runs before the signal, so a handler already sees the check idle and may start
        // another run.
        Finish();
        emit information(ToQString(kMsgLatest));
        return;
    }
    if (answered && answer.sCode == QXUpdateProtocol::kCodeUpdate) {
        // Stays busy while waiting for AnswerUpdate.
        SetStage(Stage::Asking);
        emit updateOffered(ToQString(kMsgAskUpdate));
        return;
    }
    FinishWithWarning(QXString::Format(kFmtCheckFailed, answer.sCode, answer.sMsg));
}

void CQXVersionCheck::OnLocationReply(const Delivery& d)
{
    CQXLogMng::GetInstance().LogDebug(u"[AppFileURL] RecvData ^%s^", d.sText);
    QXUpdateProtocol::Answer answer;
    // The location request counts as answered only with the same success code that the version
    // check uses for "latest".
    if (!ReadFormOutcome(d.nErrCode, d.nStatus, d.sText, answer) || answer.sCode != QXUpdateProtocol::kCodeLatest) {
        FinishWithWarning(QXString::Format(kFmtLocationFailed, answer.sCode, answer.sMsg));
        return;
    }
    const QXUpdateProtocol::Location location = QXUpdateProtocol::ReadLocation(d.sText);
    // A checksum field the protocol reader could not accept ends the run as a data error.
    if (!location.bChecksumValid) {
        FinishWithWarning(QXString::Format(kFmtLocationFailed, kCodeResponseData, kResponseDataError));
        return;
    }
    if (!location.bHasFileUrl) {
        FinishWithWarning(kMsgBadPath);
        return;
    }
    DownloadInstaller(location.sFileUrl, location.sSha256);
}

void CQXVersionCheck::DownloadInstaller(const QXString& sFileUrl, const QXString& sSha256)
{
    QXString path;
    QXString name;
    // The URL is split into the server path to request and the file name, which becomes the local
    // file's name.
    if (!QXUpdateProtocol::SplitInstallerPath(sFileUrl, path, name)) {
        FinishWithWarning(kMsgBadPath);
        return;
    }
    m_sLocalName = name;
    m_sSha256 = sSha256;
    SetStage(Stage::Downloading);
    QXStringArray names;
    names.push_back(path);
    // A new serial before the request, so that only this download's replies match.
    m_nExpectedSerial = ++m_nSerial;
    const int idx = m_client->GetFileDownload(names, MakeCallback(), this, kKindDownload, m_nExpectedSerial);
    Expect(kKindDownload, idx);
    if (idx < 0) {
        FinishWithWarning(QXString::Format(kFmtDownloadFailed, u"-1", u"No request could be queued."));
        return;
    }
    // Emitted only once the download has been queued.
    emit downloadStarted();
}

void CQXVersionCheck::OnInstallerData(const Delivery& d)
{
    QXUpdateProtocol::Answer failure;
    if (d.nErrCode != 0) {
        ReadFormOutcome(d.nErrCode, d.nStatus, d.sText, failure);
        CQXLogMng::GetInstance().LogDebug(u"update download failed: %s", d.sDetail);
        FinishWithWarning(QXString::Format(kFmtDownloadFailed, failure.sCode, failure.sMsg));
        return;
    }
    // Example: status 200 with no bytes reports "The file is empty."; status 500 reports "HTTP
    // status 500".
    if (d.nStatus < 200 || d.nStatus > 299 || d.bytes.isEmpty()) {
        FinishWithWarning(QXString::Format(kFmtDownloadFailed, QXString::Format(u"%ld", d.nStatus),
                                           d.bytes.isEmpty() ? QXString(u"The file is empty.")
                                                             : QXString::Format(u"HTTP status %ld", d.nStatus)));
        return;
    }
    // An empty server checksum skips the comparison; checked tells the UI whether the file was
    // matched.
    const bool checked = !m_sSha256.IsEmpty();
    if (checked && FromQString(QString::fromLatin1(d.sha256)) != m_sSha256) {
        FinishWithWarning(kMsgChecksumMismatch);
        return;
    }
    QString path;
    QXString error;
    if (!SaveInstaller(d, path, error)) {
        FinishWithWarning(QXString::Format(kFmtDownloadFailed, u"-1", error));
        return;
    }
    Finish();
    emit downloadSaved(path, checked);
}

bool CQXVersionCheck::SaveInstaller(const Delivery& d, QString& sPath, QXString& sError)
{
    // The target folder defaults to the program's temp folder.
    const QString dir = m_sTargetDir.isEmpty() ? ToQString(CQXDirMng::GetInstance().GetTempDir()) : m_sTargetDir;
    if (dir.isEmpty()) {
        sError = u"The temp folder could not be made.";
        return false;
    }
    sPath = QDir(dir).filePath(ToQString(m_sLocalName));
    // Written beside and renamed into place: a failure leaves neither a partial file nor
    // a changed older one.
    QSaveFile file(sPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(d.bytes) != d.bytes.size() || !file.commit()) {
        sError = FromQString(QStringLiteral("%1: %2").arg(sPath, file.errorString()));
        // cancelWriting discards the temporary file that QSaveFile wrote beside the target.
        file.cancelWriting();
        return false;
    }
    return true;
}

void CQXVersionCheck::SetStage(Stage stage)
{
    const bool wasBusy = IsBusy();
    m_stage = stage;
    // busyChanged is emitted only when IsBusy differs before and after the switch.
    if (wasBusy != IsBusy())
        emit busyChanged(IsBusy());
}

void CQXVersionCheck::Finish()
{
    m_nExpectedSerial = -1;
    SetStage(Stage::Idle);
}

void CQXVersionCheck::FinishWithWarning(const QXString& sText)
{
    // Finish comes first, so a handler of warning already sees the check idle.
    Finish();
    emit warning(ToQString(sText));
}
