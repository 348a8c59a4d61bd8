/*
 * Carries out one queued HTTP request per work item through a reused libcurl handle. Fill copies
 * the request and the client's settings, and Run calls RunRequest, which composes the JSON
 * description, builds any multipart body and calls Exchange. Exchange repeats PerformOnce up to
 * kAttempts times while it returns 1. PerformOnce sets up the handle, performs the transfer,
 * parses the last header block, merges cookies per host and converts the body. The static libcurl
 * callbacks fill the session's header and body buffers and drive progress and stall checks, and
 * every outcome or progress report reaches the requester's callback on the worker thread.
 */
#include "QXHttpWorkItem.h"

#include "common/CQXLogMng.h"
#include "common/QXRandomId.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <utility>

namespace {

// Headers beyond this are not kept: nothing the client reads lives that far down.
constexpr size_t kMaxRawHeaders = 1024 * 1024;

const char* MethodName(int nReqType)
{
    switch (nReqType) {
    case QXHttpWorkItem::kReqGet: return "GET";
    case QXHttpWorkItem::kReqPost: return "POST";
    case QXHttpWorkItem::kReqPut: return "PUT";
    case QXHttpWorkItem::kReqDelete: return "DELETE";
    // An unknown type gives an empty name, which IsKnownMethod rejects, so Exchange fails with
    // kErrRequestParameter.
    default: return "";
    }
}

bool IsKnownMethod(const std::string& method)
{
    return method == "GET" || method == "POST" || method == "PUT" || method == "DELETE";
}

QXString JsonEscape(const QXString& text)
{
    std::u16string out;
    out.reserve(text.GetLength());
    for (char16_t c : text.Str()) {
        switch (c) {
        case u'"': out += u"\\\""; break;
        case u'\\': out += u"\\\\"; break;
        case u'\n': out += u"\\n"; break;
        case u'\r': out += u"\\r"; break;
        case u'\t': out += u"\\t"; break;
        default:
            if (c < 0x20)
                out += QXString::Format(u"\\u%04x", static_cast<unsigned>(c)).Str();
            else
                out += c;
        }
    }
    return QXString(std::u16string_view(out));
}

// A name inside a quoted multipart header parameter, encoded the way browsers do.
std::string HeaderParam(const QXString& name)
{
    std::string out;
    for (char c : name.ToUtf8()) {
        // Percent-encoding the quote, CR and LF means a name cannot close the quoted parameter or
        // start a new header line; for example a"b becomes a%22b.
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

std::string HostOf(const std::string& url)
{
    std::string host;
    CURLU* parsed = curl_url();
    if (!parsed)
        return host;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
            host = part;
            // Lower-cased, so the cookie host comparison ignores letter case.
            std::transform(host.begin(), host.end(), host.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        }
        curl_free(part);
    }
    curl_url_cleanup(parsed);
    return host;
}

int PortOf(const std::string& url)
{
    int port = 0;
    CURLU* parsed = curl_url();
    if (!parsed)
        return port;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK) {
        char* part = nullptr;
        // CURLU_DEFAULT_PORT yields the scheme's port when the URL names none; if parsing fails, 0
        // is returned and Fill falls back to 80 or 443.
        if (curl_url_get(parsed, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK && part)
            std::from_chars(part, part + std::char_traits<char>::length(part), port);
        curl_free(part);
    }
    curl_url_cleanup(parsed);
    return port;
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t n = std::char_traits<char>::length(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

QXString CookieName(const QXString& pair)
{
    const long eq = pair.Find(u'=');
    // "sid=abc" gives "sid"; text without '=' counts as a name on its own.
    return eq < 0 ? pair : pair.Left(static_cast<size_t>(eq));
}

} // namespace

// libcurl's data, header and progress calls, with the item as user pointer.
struct QXHttpWorkItemCallbacks {
    static size_t OnBody(char* pData, size_t nSize, size_t nCount, void* pUser)
    {
        auto* item = static_cast<QXHttpWorkItem*>(pUser);
        const size_t length = nSize * nCount;
        // Returning fewer bytes than libcurl passed makes the transfer fail; the flag lets
        // PerformOnce report kErrBodyBufferGrow instead of a transport error.
        if (item->m_session.m_body.Append(pData, length) != QXFlexBuffer::Result::Ok) {
            item->m_session.m_bBodyGrowFailed = true;
            return 0; // ends the transfer with a write error
        }
        return length;
    }

    static size_t OnHeader(char* pData, size_t nSize, size_t nCount, void* pUser)
    {
        auto* item = static_cast<QXHttpWorkItem*>(pUser);
        const size_t length = nSize * nCount;
        std::string& raw = item->m_session.m_sRawHeaders;
        // Every response (a redirect, an interim 100) starts a new block: keep the last.
        if (length >= 5 && std::string_view(pData, 5) == "HTTP/")
            raw.clear();
        // A block over 1 MiB loses its later lines, but the full length is still returned, so the
        // transfer goes on.
        if (raw.size() + length <= kMaxRawHeaders)
            raw.append(pData, length);
        return length;
    }

    static int OnProgress(void* pUser, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
    {
        auto* item = static_cast<QXHttpWorkItem*>(pUser);
        // Any nonzero return aborts the transfer with an error, which PerformOnce treats as a
        // failed attempt.
        if (item->m_pStopping && item->m_pStopping->load())
            return 1; // the owner is shutting down: abort
        // Checked before the total is tested, so uploads and downloads of unknown size are watched
        // for stalls too.
        if (item->Stalled(dlNow, ulTotal, ulNow))
            return 1;
        if (dlTotal <= 0)
            return 0;
        // Example: 512 of 2048 bytes gives 25. Only rising values are reported; the reset of
        // m_nLastPercent to -1 on each attempt lets 0 be reported first. With an unknown total no
        // progress is reported at all.
        const int percent = static_cast<int>(std::clamp<curl_off_t>(dlNow * 100 / dlTotal, 0, 100));
        if (percent > item->m_nLastPercent) {
            item->m_nLastPercent = percent;
            item->ReportProgress(percent);
        }
        return 0;
    }
};

// Send and receive limits count from the last byte that moved, once the connection (and
// its TLS handshake) stands: the connect limit covers what comes before. libcurl calls
// the progress function about once a second even when nothing moves.
bool QXHttpWorkItem::Stalled(int64_t dlNow, int64_t ulTotal, int64_t ulNow)
{
    const auto now = std::chrono::steady_clock::now();
    curl_off_t pretransfer = 0;
    // The pre-transfer time stays 0 until the connection is ready, so until then every call just
    // restarts the clock.
    curl_easy_getinfo(m_session.GetSession(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer <= 0 || dlNow != m_nStallDl || ulNow != m_nStallUl) {
        m_nStallDl = dlNow;
        m_nStallUl = ulNow;
        m_lastMove = now;
        return false;
    }
    // An upload counts as sending only while its total is known and not yet reached; otherwise the
    // receive limit applies.
    const bool sending = ulTotal > 0 && ulNow < ulTotal;
    const int limitMs = sending ? m_session.m_timeouts.nSendMs : m_session.m_timeouts.nReceiveMs;
    // Example: with nReceiveMs 30000, a stall is declared on the first call at least 30 s after
    // the byte counts last changed. A limit of 0 or less turns the check off.
    if (limitMs <= 0 || now - m_lastMove < std::chrono::milliseconds(limitMs))
        return false;
    m_bStalled = true;
    m_sStallWhat = sending ? u"send" : u"receive";
    return true;
}

QXHttpWorkItem::QXHttpWorkItem(int nReqIdx, const std::atomic<bool>* pStopping)
    : m_nReqIdx(nReqIdx), m_pStopping(pStopping)
{
}

QXHttpWorkItem::~QXHttpWorkItem() = default;

void QXHttpWorkItem::Fill(const QXString& sURL, const QXHttpRequest& request, const QXHttpTimeouts& timeouts,
                          const QXString& sCaBundle)
{
    m_sURL = sURL;
    m_sHeadInfo = request.sHeadInfo;
    m_sConHead = request.sConHead;
    m_nReqType = request.nReqType;
    m_nDataType = request.nDataType;
    m_sOnlyReturn = request.sOnlyReturn;
    m_body = request.body;
    m_formValues = request.formValues;
    m_files = request.arFiles;
    m_callback = request.callback;
    m_pContext = request.pContext;
    m_nParam1 = request.nParam1;
    m_nParam2 = request.nParam2;
    m_session.m_timeouts = timeouts;
    m_sCaBundle = sCaBundle;
    // Cleared so that every multipart POST gets a fresh boundary in RunRequest.
    m_sBoundary = QXString();

    // The scheme decides security; the port is the URL's own or the scheme's default.
    const std::string url = sURL.ToUtf8();
    m_bSecure = StartsWithNoCase(url, "https://");
    m_nPort = url.empty() ? 0 : PortOf(url);
    if (m_nPort == 0)
        m_nPort = m_bSecure ? 443 : 80;
}

QXString QXHttpWorkItem::ErrorText(int nCode)
{
    switch (nCode) {
    case kErrUrlNotFound:
        return u"{\"lang\":\"kr\", \"msg\":\"URL Not Found!\", \"msgcode\":\"-999\", \"nextflag\":\"L\"}";
    case kErrRequestParameter:
        return u"{\"lang\":\"kr\", \"msg\":\"Request Parameter Error!\", \"msgcode\":\"-998\", \"nextflag\":\"L\"}";
    case kErrUrlOpen:
        return u"{\"lang\":\"kr\", \"msg\":\"URL Open Error!\", \"msgcode\":\"-997\", \"nextflag\":\"L\"}";
    case kErrNoBodyBuffer:
    case kErrBodyBufferGrow:
    case kErrNoResponse:
        // The three body and response failures share one message and differ only in the msgcode,
        // which carries the negative code.
        return QXString::Format(u"{\"lang\":\"kr\", \"msg\":\"Response Data Error!\", \"msgcode\":\"%d\", \"nextflag\":\"L\"}",
                                nCode);
    default:
        // Any code not listed gives an empty text.
        return QXString();
    }
}

QXString QXHttpWorkItem::ReqTypeName(int nReqType)
{
    return QXString(MethodName(nReqType));
}

QXString QXHttpWorkItem::DataTypeName(int nDataType)
{
    switch (nDataType) {
    case kDataString: return u"String";
    case kDataJson: return u"Json";
    case kDataXml: return u"Xml";
    case kDataFile: return u"File";
    case kDataForm: return u"Form";
    default: return QXString();
    }
}

QXString QXHttpWorkItem::ComposeDescription(int nReqIdx, const QXString& sURL, const QXString& sHeadInfo,
                                            const QXString& sConHead, int nReqType, int nDataType,
                                            const QXString& sOnlyReturn)
{
    // Free text is escaped, while the type names are fixed words (empty for unknown values), so
    // the result stays parseable JSON.
    return QXString::Format(u"{\"reqidx\":%d,\"baseurl\":\"%s\",\"headinfo\":\"%s\",\"httpconhead\":\"%s\","
                            u"\"reqtype\":\"%s\",\"datatype\":\"%s\",\"onlyreturn\":\"%s\"}",
                            nReqIdx, JsonEscape(sURL), JsonEscape(sHeadInfo), JsonEscape(sConHead),
                            ReqTypeName(nReqType), DataTypeName(nDataType), JsonEscape(sOnlyReturn));
}

std::string QXHttpWorkItem::BuildFormBody(const QXString& sBoundary, const QXHttpFormValues& fields)
{
    const std::string boundary = sBoundary.ToUtf8();
    std::string body;
    bool first = true;
    for (const auto& [name, values] : fields) {
        const std::string field = HeaderParam(name);
        // Values go out in position order within a field, and fields in map order; the position
        // itself is not sent.
        for (const auto& [position, value] : values) {
            (void)position;
            // The first delimiter has no leading CRLF; each later one does, so that CRLF ends the
            // previous value.
            body += first ? "--" : "\r\n--";
            first = false;
            body += boundary;
            body += "\r\nContent-Disposition: form-data; name=\"";
            body += field;
            body += "\"\r\n\r\n";
            body += value.ToUtf8();
        }
    }
    // With no fields the body is just the closing delimiter.
    body += "\r\n--";
    body += boundary;
    body += "--\r\n";
    return body;
}

bool QXHttpWorkItem::BuildFileBody(const QXString& sBoundary, const QXStringArray& files, std::string& body,
                                   QXString& sError)
{
    const std::string boundary = sBoundary.ToUtf8();
    body.clear();
    bool first = true;
    for (const QXString& path : files) {
        // Every file is read whole into memory.
        std::ifstream in(path.ToUtf8(), std::ios::binary);
        if (!in) {
            // On failure the body is left half built; RunRequest then does not send it and reports
            // kErrRequestParameter with this text as detail.
            sError = QXString::Format(u"cannot read the file %s", path);
            return false;
        }
        const long slash = path.ReverseFind(u'/');
        // Only the part after the last '/' is sent as filename, e.g. "/tmp/a.txt" gives "a.txt".
        const QXString fileName = slash < 0 ? path : path.Mid(static_cast<size_t>(slash) + 1);
        body += first ? "--" : "\r\n--";
        first = false;
        body += boundary;
        body += "\r\nContent-Disposition: form-data; name=\"";
        body += kFileFieldName;
        body += "\"; filename=\"";
        body += HeaderParam(fileName);
        body += "\"\r\nContent-Type: application/octect-stream\r\n\r\n";
        body.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            sError = QXString::Format(u"cannot read the file %s", path);
            return false;
        }
    }
    body += "\r\n--";
    body += boundary;
    body += "--\r\n";
    return true;
}

QXString QXHttpWorkItem::ConvertBody(const uint8_t* pData, size_t nLength, const QXString& sCharset)
{
    if (nLength == 0 || !pData)
        return QXString();
    // Any charset starting with "utf-8", in any case, is decoded as UTF-8; an empty decode result
    // falls through to the byte-by-byte path.
    if (sCharset.GetLength() >= 5 && sCharset.Left(5).CompareNoCase(u"utf-8") == 0) {
        QXString text = QXString::FromUtf8(std::string_view(reinterpret_cast<const char*>(pData), nLength));
        if (!text.IsEmpty())
            return text;
    }
    // Each byte becomes the code unit of the same value, e.g. 0xE9 becomes U+00E9.
    std::u16string latin1(nLength, u'\0');
    for (size_t i = 0; i < nLength; ++i)
        latin1[i] = static_cast<char16_t>(pData[i]);
    return QXString(std::u16string_view(latin1));
}

bool QXHttpWorkItem::IsCutShortPage(const QXString& sText)
{
    // The match is case-sensitive: "<html><body>" without "</html>" counts as cut short, but
    // "<HTML>" is never checked.
    return sText.Find(QXString(u"<html>")) >= 0 && sText.Find(QXString(u"</html>")) < 0;
}

void QXHttpWorkItem::ParseHeaders(const std::string& sRaw, QXHttpSessionInfo& info, std::vector<std::string>& cookies)
{
    // One line at a time keeps the matches small and bounded.
    static const std::regex charsetPattern(R"(charset=([A-Za-z0-9\-_]+))", std::regex::icase);
    static const std::regex lengthPattern(R"(^Content-Length:[ \t]*([0-9]+))", std::regex::icase);
    static const std::regex locationPattern(R"(^Location:[ \t]*(\S+))", std::regex::icase);
    static const std::regex cookiePattern(R"(^Set-Cookie:[ \t]*(.+?)$)", std::regex::icase);

    bool haveCharset = false;
    size_t start = 0;
    while (start < sRaw.size()) {
        // Lines are split on LF, and a trailing CR is stripped, so ^ in the patterns anchors at
        // each header line.
        size_t end = sRaw.find('\n', start);
        if (end == std::string::npos)
            end = sRaw.size();
        std::string line = sRaw.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::smatch m;
        // Only the first charset found is kept.
        if (!haveCharset && std::regex_search(line, m, charsetPattern)) {
            info.m_sCharset = QXString(m[1].str());
            haveCharset = true;
        }
        if (std::regex_search(line, m, lengthPattern)) {
            const std::string digits = m[1].str();
            long long value = -1;
            // A later Content-Length overrides an earlier one, and digits that do not fit leave
            // the value unchanged.
            if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc())
                info.m_nContentLength = value;
        }
        if (std::regex_search(line, m, locationPattern))
            info.m_sLocation = QXString(m[1].str());
        if (std::regex_search(line, m, cookiePattern)) {
            // Only "name=value" goes back; the attributes after it are for the client.
            std::string pair = m[1].str();
            // Example: "sid=abc; Path=/" gives "sid=abc". Pairs without '=' are dropped.
            pair = pair.substr(0, pair.find(';'));
            while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t'))
                pair.pop_back();
            if (!pair.empty() && pair.find('=') != std::string::npos)
                cookies.push_back(pair);
        }
    }
}

bool QXHttpWorkItem::Run()
{
    // True only when a text or byte outcome was delivered; false on every error report.
    const bool delivered = RunRequest();
    // Nothing of the request outlives its run: the bodies may be large, and the callback
    // may hold on to its requester until the item is reused.
    m_callback = nullptr;
    m_body.clear();
    m_body.shrink_to_fit();
    m_formValues.clear();
    m_files.clear();
    m_resultBytes.Clear();
    m_session.m_body.Clear();
    return delivered;
}

bool QXHttpWorkItem::RunRequest()
{
    m_sDescription = ComposeDescription(m_nReqIdx, m_sURL, m_sHeadInfo, m_sConHead, m_nReqType, m_nDataType,
                                        m_sOnlyReturn);
    // Result fields are reset so a reused item never reports values left from its previous
    // request.
    m_sResultText = QXString();
    m_resultBytes.Clear();
    m_nStatus = 0;
    m_sDetail = QXString();

    // Checked before Exchange, so an empty URL needs no libcurl handle.
    if (m_sURL.IsEmpty()) {
        ReportError(kErrUrlNotFound);
        return false;
    }

    int code = 0;
    switch (m_nReqType) {
    case kReqGet:
        code = Exchange("GET", {}, nullptr);
        break;
    case kReqPost:
        if (m_nDataType == kDataFile || m_nDataType == kDataForm) {
            // A new random boundary for each run; it is then put into both the body and the
            // Content-Type header.
            m_sBoundary = QXRandomId::Make(kBoundaryLength);
            std::string body;
            if (m_nDataType == kDataForm) {
                body = BuildFormBody(m_sBoundary, m_formValues);
            } else if (!BuildFileBody(m_sBoundary, m_files, body, m_sDetail)) {
                code = kErrRequestParameter;
                break;
            }
            const std::vector<std::string> headers = {"Content-Type: multipart/form-data; boundary=" +
                                                      m_sBoundary.ToUtf8()};
            code = Exchange("POST", headers, &body);
        } else {
            code = Exchange("POST", {}, &m_body);
        }
        break;
    case kReqPut:
        code = Exchange("PUT", {}, &m_body);
        break;
    case kReqDelete:
        code = Exchange("DELETE", {}, nullptr);
        break;
    default:
        // Reached only for unknown types, whose empty method name Exchange rejects with
        // kErrRequestParameter.
        code = Exchange(MethodName(m_nReqType), {}, nullptr);
        break;
    }

    if (code != 0) {
        ReportError(code);
        return false;
    }
    if (m_nReqType == kReqGet && m_nDataType == kDataFile) {
        // An error page is not the file that was asked for.
        if (m_nStatus < 200 || m_nStatus > 299) {
            m_sDetail = QXString::Format(u"HTTP status %ld", m_nStatus);
            ReportError(kErrNoResponse);
            return false;
        }
        // The bytes are moved, not copied; the reply's pData points into m_resultBytes until Run
        // clears it after delivery.
        m_resultBytes = std::move(m_session.m_body);
        ReportBytes();
    } else {
        ReportText();
    }
    return true;
}

int QXHttpWorkItem::Exchange(const char* pMethod, const std::vector<std::string>& extraHeaders,
                             const std::string* pBody)
{
    if (m_sURL.IsEmpty())
        return kErrUrlNotFound;
    if (!pMethod || !IsKnownMethod(pMethod))
        return kErrRequestParameter;
    if (!m_session.Open())
        return kErrUrlOpen;

    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // A stop request ends the retries, and the call then returns kErrNoResponse.
        if (m_pStopping && m_pStopping->load())
            break;
        const int code = PerformOnce(pMethod, extraHeaders, pBody);
        // 0 means success, and a negative code means a failure that retrying cannot mend; only 1
        // leads to a logged retry.
        if (code <= 0)
            return code; // done, or a failure that another attempt cannot mend
        CQXLogMng::GetInstance().LogDebug(u"QXHttpClient reqidx %d attempt %d failed: %s", m_nReqIdx, attempt,
                                          m_sDetail);
    }
    // Also reached when every attempt failed; the last attempt's m_sDetail goes out with the
    // error.
    return kErrNoResponse;
}

// One attempt: 0 when it completed, a negative error code when the exchange must end,
// 1 when the next attempt may succeed.
int QXHttpWorkItem::PerformOnce(const char* pMethod, const std::vector<std::string>& extraHeaders,
                                const std::string* pBody)
{
    CURL* curl = m_session.GetSession();
    m_session.ClearResponse();
    m_nStatus = 0;
    m_nLastPercent = -1;
    m_bStalled = false;
    m_nStallDl = 0;
    m_nStallUl = 0;
    m_lastMove = std::chrono::steady_clock::now();
    // Reset empties the body, so a failed attempt's partial data never reaches the next one.
    if (m_session.m_body.Reset() != QXFlexBuffer::Result::Ok)
        return kErrNoBodyBuffer;

    const std::string url = m_sURL.ToUtf8();
    const std::string method = pMethod;
    const std::string userAgent = m_session.m_sUserAgent.ToUtf8();
    const std::string caBundle = m_sCaBundle.ToUtf8();
    const QXHttpTimeouts& timeouts = m_session.m_timeouts;
    char errorText[CURL_ERROR_SIZE] = {0};

    // Clears every option left by the previous request on this reused handle while keeping its
    // live connections, so each attempt is configured from scratch.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Needed for libcurl timeouts in a multithreaded process: libcurl must not use signals.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    // The buffer lives on this stack frame, so the option is unset right after the perform.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Follow redirects as the platform's HTTP service does, but never from https down to http.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Example: a request that starts on https follows a redirect only to https; one on http may go
    // to either.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, m_bSecure ? "https" : "http,https");
    // Certificates and host names are always verified; an extra bundle adds trust for a
    // private server on top of the system's authorities (libcurl keeps its CA path).
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
    // Name resolution has no limit of its own; it counts towards the connect limit.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(0, timeouts.nConnectMs)));
    // Send and receive limits are limits without progress, checked in the progress
    // function; libcurl's own low-speed limit (it averages over a few seconds) backs it up.
    const int stallMs = std::max(timeouts.nSendMs, timeouts.nReceiveMs);
    if (stallMs > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Example: a 30000 ms limit gives 30 s, and 1500 ms rounds up to 2 s; fewer than one byte
        // per second for that long aborts the transfer.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1, (stallMs + 999) / 1000)));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &QXHttpWorkItemCallbacks::OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &QXHttpWorkItemCallbacks::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &QXHttpWorkItemCallbacks::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);

    struct curl_slist* headers = nullptr;
    bool headersOk = true;
    auto addHeader = [&](const std::string& header) {
        struct curl_slist* next = curl_slist_append(headers, header.c_str());
        // On failure the list built so far is kept, so it can still be freed below.
        if (next)
            headers = next;
        else
            headersOk = false;
    };
    for (const std::string& header : extraHeaders)
        addHeader(header);

    static const char kNoBody[] = "";
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "DELETE") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
        // POST and PUT send the body as it is: no content type unless one was given, no
        // interim "100 Continue" round trip.
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy the post data, so the body (or the static empty string) must stay
        // alive until the perform below returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, pBody ? pBody->data() : kNoBody);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(pBody ? pBody->size() : 0));
        if (method == "PUT")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        const bool ownType = std::any_of(extraHeaders.begin(), extraHeaders.end(),
                                         [](const std::string& h) { return StartsWithNoCase(h, "Content-Type:"); });
        if (!ownType)
            addHeader("Content-Type:");
        addHeader("Expect:");
    }

    // The cookie goes back only to the host that set it: a reused item may serve another.
    std::string cookie;
    // Example: a cookie set by host "a" is not sent when this item now requests host "b".
    if (!m_session.m_sCookie.IsEmpty() && m_session.m_sCookieHost == HostOf(url)) {
        cookie = m_session.m_sCookie.ToUtf8();
        curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
    }
    if (!headersOk) {
        curl_slist_free_all(headers);
        m_sDetail = u"out of memory for the request headers";
        // Reported as retryable, so the next attempt builds the list again.
        return 1;
    }
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode rc = curl_easy_perform(curl);
    // The header list is unset before it is freed, and the error buffer before this frame ends, so
    // the handle keeps no stale pointers.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);

    // Checked before rc, because the failed growth is what made the transfer fail.
    if (m_session.m_bBodyGrowFailed)
        return kErrBodyBufferGrow;
    if (rc != CURLE_OK) {
        if (m_bStalled)
            m_sDetail = QXString::Format(u"no data moved within the %s time-out", m_sStallWhat);
        else
            m_sDetail = QXString(errorText[0] ? errorText : curl_easy_strerror(rc));
        return 1;
    }

    long status = 0;
    // Read only after a transfer that completed; a failed attempt leaves m_nStatus at 0.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    m_nStatus = status;
    m_session.m_sStatusText = QXString::Format(u"%ld", status);

    std::vector<std::string> cookies;
    ParseHeaders(m_session.m_sRawHeaders, m_session, cookies);
    if (!cookies.empty()) {
        char* effective = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
        // The host after redirects is used, since that is the host that set the cookies.
        const std::string host = HostOf(effective ? effective : url);
        QXStringArray pairs;
        // Old pairs are kept only when they came from the same host. Example: stored "a=1; b=2"
        // plus a new "b=3" gives "a=1; b=3"; from another host only the new pairs remain.
        if (host == m_session.m_sCookieHost && !m_session.m_sCookie.IsEmpty())
            for (QXString& old : QXStringArray::Split(m_session.m_sCookie, u';'))
                pairs.push_back(old.Trim());
        for (const std::string& text : cookies) {
            const QXString pair(text);
            const QXString name = CookieName(pair);
            std::erase_if(pairs, [&](const QXString& old) { return CookieName(old) == name; });
            pairs.push_back(pair);
        }
        QXString joined;
        for (const QXString& pair : pairs) {
            if (!joined.IsEmpty())
                joined += u"; ";
            joined += pair;
        }
        m_session.m_sCookie = joined;
        m_session.m_sCookieHost = host;
    }

    // A file download returns its raw bytes, which RunRequest checks against the status.
    if (m_nDataType == kDataFile && method == "GET")
        return 0; // bytes stay bytes
    m_sResultText = ConvertBody(m_session.m_body.GetData(), m_session.m_body.GetLength(), m_session.m_sCharset);
    // Only a GET is retried for an HTML page without its closing tag; if every attempt ends this
    // way, the result is kErrNoResponse.
    if (method == "GET" && IsCutShortPage(m_sResultText)) {
        m_sDetail = u"the page was cut short";
        return 1;
    }
    return 0;
}

QXHttpReply QXHttpWorkItem::MakeReply(int nStep) const
{
    QXHttpReply reply;
    reply.pContext = m_pContext;
    reply.nReqType = m_nReqType;
    reply.nDataType = m_nDataType;
    // The description is built once per run, so progress and outcome replies carry the same reqidx
    // and URL.
    reply.sName = m_sDescription;
    reply.nStep = nStep;
    reply.nParam1 = m_nParam1;
    reply.nParam2 = m_nParam2;
    reply.nStatus = m_nStatus;
    reply.sDetail = m_sDetail;
    return reply;
}

void QXHttpWorkItem::Deliver(const QXHttpReply& reply) const
{
    // A request without a callback runs silently.
    if (!m_callback)
        return;
    // The callback is the requester's code on our worker: nothing it throws may end the worker.
    try {
        m_callback(reply);
    } catch (...) {
        CQXLogMng::GetInstance().LogDebug(u"QXHttpClient reqidx %d: the result callback threw", m_nReqIdx);
    }
}

void QXHttpWorkItem::ReportError(int nCode)
{
    QXHttpReply reply = MakeReply(QXHttpReply::kStepOutcome);
    reply.nErrCode = nCode;
    reply.sText = ErrorText(nCode);
    // Length in UTF-16 code units of the error text.
    reply.nLength = reply.sText.GetLength();
    Deliver(reply);
}

void QXHttpWorkItem::ReportText()
{
    QXHttpReply reply = MakeReply(QXHttpReply::kStepOutcome);
    reply.sText = m_sResultText;
    reply.nLength = m_sResultText.GetLength();
    Deliver(reply);
}

void QXHttpWorkItem::ReportBytes()
{
    QXHttpReply reply = MakeReply(QXHttpReply::kStepOutcome);
    static const uint8_t kEmpty[1] = {0};
    // A download always gets a non-null pointer, even for an empty file, so pData tells it apart
    // from a text reply, where pData is null.
    reply.pData = m_resultBytes.GetData() ? m_resultBytes.GetData() : kEmpty;
    reply.nLength = m_resultBytes.GetLength();
    Deliver(reply);
}

void QXHttpWorkItem::ReportProgress(int nPercent)
{
    QXHttpReply reply = MakeReply(QXHttpReply::kStepProgress);
    // The percentage travels in nLength, e.g. 25 for a quarter done.
    reply.nLength = static_cast<size_t>(nPercent);
    Deliver(reply);
}
