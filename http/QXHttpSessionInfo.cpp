/*
 * Owns one libcurl easy handle for a work item, creating it on first Open and cleaning it up on
 * destruction, and clears the per-response fields before each attempt.
 */
#include "QXHttpSessionInfo.h"

#include <curl/curl.h>

QXHttpSessionInfo::~QXHttpSessionInfo()
{
    if (m_pSession)
        curl_easy_cleanup(m_pSession);
}

bool QXHttpSessionInfo::Open()
{
    if (!m_pSession)
        m_pSession = curl_easy_init();
    return m_pSession != nullptr;
}

void QXHttpSessionInfo::ClearResponse()
{
    m_sRawHeaders.clear();
    m_sStatusText = QXString();
    m_sCharset = QXString();
    m_nContentLength = -1;
    m_sLocation = QXString();

    m_bBodyGrowFailed = false;
}
