#pragma once

#include "QXFlexBuffer.h"
#include "QXHttpTimeouts.h"
#include "common/QXString.h"

#include <functional>
#include <string>

// Transfer context of one work item, kept between its requests: the libcurl handle (with
// its connection cache), the cookie the server last set and what the last response said.
class QXHttpSessionInfo {
public:
    QXHttpSessionInfo() = default;
    virtual ~QXHttpSessionInfo();
    QXHttpSessionInfo(const QXHttpSessionInfo&) = delete;
    QXHttpSessionInfo& operator=(const QXHttpSessionInfo&) = delete;

    // Creates the libcurl handle on first use; false when it cannot be had.
    bool Open();
    void* GetSession() const { return m_pSession; }

    // Forgets everything the previous response left behind (not the cookie).
    void ClearResponse();

    QXString m_sUserAgent = u"QXHttpClient";
    QXString m_sCookie;              // "name=value; name2=value2" as the server set it
    std::string m_sCookieHost;       // the host that set it; the cookie goes back only there
    std::string m_sRawHeaders;       // header block of the final response
    QXString m_sStatusText;          // status code of the final response, as text
    QXString m_sCharset;
    long long m_nContentLength = -1;
    QXString m_sLocation;
    QXFlexBuffer m_body;             // response body
    bool m_bBodyGrowFailed = false;
    std::function<void(int nPercent)> m_progress;
    QXHttpTimeouts m_timeouts;

private:
    void* m_pSession = nullptr;
};
