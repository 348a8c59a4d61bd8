#pragma once

#include "QXHttpReply.h"
#include "QXHttpRequest.h"
#include "QXHttpSessionInfo.h"
#include "QXHttpTimeouts.h"
#include "common/QXString.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// One HTTP request, run by the client's pool. Items belong to the client and are reused:
// an item is filled by the client while it is reserved (busy), run on a worker, and
// reports its outcome through the request's callback.
class QXHttpWorkItem {
public:
    static constexpr int kReqGet = 0;
    static constexpr int kReqPost = 1;
    static constexpr int kReqPut = 2;
    static constexpr int kReqDelete = 3;

    static constexpr int kDataString = 0;
    static constexpr int kDataJson = 1;
    static constexpr int kDataXml = 2;
    static constexpr int kDataFile = 3; // multipart upload of files, or a raw download
    static constexpr int kDataForm = 4; // multipart form fields

    static constexpr int kErrUrlNotFound = -999;
    static constexpr int kErrRequestParameter = -998;
    static constexpr int kErrUrlOpen = -997;
    static constexpr int kErrNoBodyBuffer = -996;
    static constexpr int kErrBodyBufferGrow = -995;
    static constexpr int kErrNoResponse = -994;

    static constexpr int kAttempts = 3;
    static constexpr size_t kBoundaryLength = 16;
    static constexpr const char* kFileFieldName = "file[]";

    // pStopping: set by the owner when it shuts down; a running transfer then ends early.
    QXHttpWorkItem(int nReqIdx, const std::atomic<bool>* pStopping);
    virtual ~QXHttpWorkItem();
    QXHttpWorkItem(const QXHttpWorkItem&) = delete;
    QXHttpWorkItem& operator=(const QXHttpWorkItem&) = delete;

    // Takes a request; the item must not be running.
    void Fill(const QXString& sURL, const QXHttpRequest& request, const QXHttpTimeouts& timeouts,
              const QXString& sCaBundle);
    // Performs the request and calls back; true when a response was delivered.
    bool Run();

    int GetReqIdx() const { return m_nReqIdx; }
    const QXString& GetURL() const { return m_sURL; }
    bool IsSecure() const { return m_bSecure; }
    int GetPort() const { return m_nPort; }
    const QXString& GetDescription() const { return m_sDescription; }
    const QXString& GetBoundary() const { return m_sBoundary; }
    const QXHttpSessionInfo& GetSessionInfo() const { return m_session; }

    // The fixed error text of a code; the empty text for any other code.
    static QXString ErrorText(int nCode);
    static QXString ReqTypeName(int nReqType);
    static QXString DataTypeName(int nDataType);
    // The description text of a request, with the values escaped so that it stays JSON.
    static QXString ComposeDescription(int nReqIdx, const QXString& sURL, const QXString& sHeadInfo,
                                       const QXString& sConHead, int nReqType, int nDataType,
                                       const QXString& sOnlyReturn);

    // Multipart bodies. Names go into quoted header parameters: a double quote, CR or LF
    // in them is percent-encoded so that a name cannot end its header early.
    static std::string BuildFormBody(const QXString& sBoundary, const QXHttpFormValues& fields);
    // Reads the files; false (with the file named in sError) when one cannot be read.
    static bool BuildFileBody(const QXString& sBoundary, const QXStringArray& files, std::string& body,
                              QXString& sError);
    // A body converted to text: UTF-8 when the charset says so, else one byte a character
    // (Latin-1, the narrow code page of this platform).
    static QXString ConvertBody(const uint8_t* pData, size_t nLength, const QXString& sCharset);
    // A text page that opens "<html>" but never closes it was cut short.
    static bool IsCutShortPage(const QXString& sText);
    // Reads the values the client keeps from a raw header block.
    static void ParseHeaders(const std::string& sRaw, QXHttpSessionInfo& info, std::vector<std::string>& cookies);

private:
    bool RunRequest();
    int Exchange(const char* pMethod, const std::vector<std::string>& extraHeaders, const std::string* pBody);
    int PerformOnce(const char* pMethod, const std::vector<std::string>& extraHeaders, const std::string* pBody);
    bool Stalled(int64_t dlNow, int64_t ulTotal, int64_t ulNow);
    void ReportError(int nCode);
    void ReportText();
    void ReportBytes();
    void ReportProgress(int nPercent);
    QXHttpReply MakeReply(int nStep) const;
    void Deliver(const QXHttpReply& reply) const;

    friend struct QXHttpWorkItemCallbacks; // libcurl's data, header and progress calls

    const int m_nReqIdx;
    const std::atomic<bool>* m_pStopping;

    QXString m_sURL;
    QXString m_sHeadInfo;
    QXString m_sConHead;
    int m_nReqType = kReqGet;
    int m_nDataType = kDataString;
    QXString m_sOnlyReturn;
    std::string m_body;
    QXHttpFormValues m_formValues;
    QXStringArray m_files;
    QXString m_sBoundary;
    bool m_bSecure = false;
    int m_nPort = 0;
    QXString m_sCaBundle;

    QXHttpCallback m_callback;
    void* m_pContext = nullptr;
    intptr_t m_nParam1 = 0;
    intptr_t m_nParam2 = 0;

    QXString m_sDescription;
    QXString m_sResultText;
    QXFlexBuffer m_resultBytes;
    long m_nStatus = 0;
    QXString m_sDetail;
    int m_nLastPercent = -1;
    bool m_bStalled = false;
    QXString m_sStallWhat;
    int64_t m_nStallDl = 0;
    int64_t m_nStallUl = 0;
    std::chrono::steady_clock::time_point m_lastMove;

    QXHttpSessionInfo m_session;
};
