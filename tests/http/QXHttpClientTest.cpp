/*
 * Runs QXHttpClient against the loopback servers of HttpTestServer, which a global test
 * environment starts once for the whole program. Each request gets a Collector's callback; RunOne
 * sends one request and waits for its single final reply, while progress replies are kept apart. A
 * second client, g_stats, asks the server's stats endpoint how often a path was requested, so
 * tests can prove that retries happened or that no request went out. Bodies are compared as hex so
 * NUL and other raw bytes show in failure messages.
 */
#include "HttpTestServer.h"
#include "http/QXHttpClient.h"
#include "common/QXRandomId.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Both are set in ServerEnvironment::SetUp and deleted in its TearDown; they stay null if the
// server fails to start.
HttpTestServer* g_server = nullptr;
QXHttpClient* g_stats = nullptr; // asks the server what it has seen

// Upper bound on every wait for callbacks, so a client that never calls back fails the test
// instead of hanging it.
constexpr auto kOutcomeLimit = 120s;

// One final reply, copied field by field; bytes owns a copy of the reply data, so it can be read
// after the callback has returned.
struct Outcome {
    int nErrCode = 0;
    long nStatus = 0;
    int nReqType = -1;
    int nDataType = -1;
    QXString sName;
    QXString sText;
    QXString sDetail;
    std::string bytes;
    bool hasBytes = false;
    size_t nLength = 0;
    void* pContext = nullptr;
    intptr_t nParam1 = 0;
    intptr_t nParam2 = 0;
    std::thread::id thread;

    // sName carries the request's description as JSON, with fields such as reqidx, baseurl,
    // reqtype and datatype. On bad JSON a non-fatal failure is added and a null value is returned,
    // whose lookups read as 0 or an empty string.
    Json::Value Description() const
    {
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const std::string text = sName.ToUtf8();
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
            ADD_FAILURE() << "description is not JSON: " << text;
        return root;
    }
};

// Gathers what a request's callback receives. Shared with the callback, which may still be
// returning when the test has moved on.
class Collector : public std::enable_shared_from_this<Collector> {
public:
    // The lambda holds a shared_ptr to the collector, so the collector lives as long as the client
    // keeps the callback. shared_from_this needs the collector itself to be owned by a shared_ptr,
    // as make_shared provides everywhere here.
    QXHttpCallback Callback()
    {
        std::shared_ptr<Collector> self = shared_from_this();
        return [self](const QXHttpReply& reply) { self->OnReply(reply); };
    }

    bool WaitOutcomes(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Counts are totals, so WaitOutcomes(2) returns once two outcomes have arrived in all;
        // false means the limit ran out first.
        return m_changed.wait_for(lock, kOutcomeLimit, [&] { return m_outcomes.size() >= count; });
    }

    bool WaitProgress(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, kOutcomeLimit, [&] { return m_progress.size() >= count; });
    }

    std::vector<Outcome> Outcomes()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_outcomes;
    }

    std::vector<int> Progress()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_progress;
    }

private:
    void OnReply(const QXHttpReply& reply)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Progress replies carry the percentage in nLength; every other step is treated as the
        // request's outcome.
        if (reply.nStep == QXHttpReply::kStepProgress) {
            m_progress.push_back(static_cast<int>(reply.nLength));
        } else {
            Outcome o;
            o.nErrCode = reply.nErrCode;
            o.nStatus = reply.nStatus;
            o.nReqType = reply.nReqType;
            o.nDataType = reply.nDataType;
            o.sName = reply.sName;
            o.sText = reply.sText;
            o.sDetail = reply.sDetail;
            // Separates no data from empty data, which an empty bytes string alone could not.
            o.hasBytes = reply.pData != nullptr;
            if (reply.pData)
                o.bytes.assign(reinterpret_cast<const char*>(reply.pData), reply.nLength);
            o.nLength = reply.nLength;
            o.pContext = reply.pContext;
            o.nParam1 = reply.nParam1;
            o.nParam2 = reply.nParam2;
            o.thread = std::this_thread::get_id();
            m_outcomes.push_back(std::move(o));
        }
        // Waiters recheck their count under the lock after waking, so one notify serves both wait
        // functions.
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Outcome> m_outcomes;
    std::vector<int> m_progress;
};

// Paths are relative to server 1's base URL; the default data type returns the body as text.
QXHttpRequest Get(const std::string& path, int dataType = QXHttpWorkItem::kDataString)
{
    QXHttpRequest request;
    request.sPath = QXString(path);
    request.nReqType = QXHttpWorkItem::kReqGet;
    request.nDataType = dataType;
    return request;
}

// Runs one request and returns its one outcome.
Outcome RunOne(QXHttpClient& client, QXHttpRequest request, int* pIndex = nullptr)
{
    // A fresh collector per request, so the outcome found belongs to this request.
    auto collector = std::make_shared<Collector>();
    request.callback = collector->Callback();
    const int index = client.Request(request);
    if (pIndex)
        *pIndex = index;
    EXPECT_GE(index, 0);
    if (index < 0)
        return Outcome{};
    EXPECT_TRUE(collector->WaitOutcomes(1)) << "no outcome for " << request.sPath.ToUtf8();
    const std::vector<Outcome> outcomes = collector->Outcomes();
    if (outcomes.empty())
        return Outcome{};
    // The description's reqidx ties the outcome to the index Request returned.
    EXPECT_EQ(outcomes.front().Description()["reqidx"].asInt(), index);
    return outcomes.front();
}

// How many requests for the path the server has seen ("*": all of them).
int Hits(const std::string& path)
{
    // Sent through g_stats, so the query never takes an item from the client under test; atoi
    // gives 0 for a reply that is not a number.
    const Outcome o = RunOne(*g_stats, Get("stats?path=" + path));
    EXPECT_EQ(o.nErrCode, 0) << o.sDetail.ToUtf8();
    return std::atoi(o.sText.ToUtf8().c_str());
}

std::string Hex(const std::string& bytes)
{
    // Two lowercase digits per byte, high half first: 0x0a becomes "0a" and 0xff becomes "ff".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string BinaryBody()
{
    // Byte i is (7i + 3) mod 256, and since 7 and 256 share no factor, every byte value occurs; i
    // = 219 gives 1536 mod 256 = 0, a NUL. The download tests expect /binary to return exactly
    // these bytes.
    std::string data(100000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + 3) % 256);
    return data;
}

// The echo endpoint answers "<method>\n<content type or ->\n<body as hex>".
struct Echo {
    std::string method;
    std::string contentType;
    std::string hex;
};

Echo ParseEcho(const QXString& text)
{
    const std::string s = text.ToUtf8();
    Echo echo;
    // Both newlines must be found; if the first is missing, b stays npos as well and the text is
    // reported as not an echo.
    const size_t a = s.find('\n');
    const size_t b = a == std::string::npos ? a : s.find('\n', a + 1);
    if (b == std::string::npos) {
        ADD_FAILURE() << "not an echo: " << s;
        return echo;
    }
    echo.method = s.substr(0, a);
    echo.contentType = s.substr(a + 1, b - a - 1);
    echo.hex = s.substr(b + 1);
    return echo;
}

// The boundary of a multipart content type, checked for its form.
std::string BoundaryOf(const std::string& contentType)
{
    const std::string prefix = "multipart/form-data; boundary=";
    // rfind starting at 0 can only match at position 0, so this is a prefix test; min keeps substr
    // from throwing when the content type is shorter than the prefix.
    EXPECT_EQ(contentType.rfind(prefix, 0), 0u) << contentType;
    const std::string boundary = contentType.substr(std::min(prefix.size(), contentType.size()));
    EXPECT_EQ(boundary.size(), 16u) << boundary;
    // The boundary must be 16 characters, all drawn from QXRandomId::kAlphabet.
    const std::string alphabet = QXString(QXRandomId::kAlphabet).ToUtf8();
    for (char c : boundary)
        EXPECT_NE(alphabet.find(c), std::string::npos) << boundary;
    return boundary;
}

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Loopback only: no proxy from the environment may come between.
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        try {
            g_server = new HttpTestServer();
        } catch (const std::exception& e) {
            // FAIL returns from SetUp, leaving g_server null and g_stats unmade; each test's SetUp
            // then stops at its null check.
            FAIL() << "the test servers did not start: " << e.what();
        }
        g_stats = new QXHttpClient();
        // The stats client talks plain HTTP through server 1.
        g_stats->SetServerURL(1, QXString(g_server->HttpBase()));
    }

    void TearDown() override
    {
        // The client is deleted first, so the server is still up while the client shuts down.
        delete g_stats;
        g_stats = nullptr;
        delete g_server;
        g_server = nullptr;
    }
};

// Registered during static initialisation, before main runs the tests; Google Test takes ownership
// of the environment.
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(g_server, nullptr);
        m_base = QXString(g_server->HttpBase());
        // SetServerURL is expected to return 1 on success; servers 1 and 3 both point at the plain
        // HTTP base.
        ASSERT_EQ(m_client.SetServerURL(1, m_base), 1);
        ASSERT_EQ(m_client.SetServerURL(3, m_base), 1);
    }

    QXString m_base;
    QXHttpClient m_client;
};

TEST_F(HttpClientTest, GetTextFollowsTheCharsetOfTheReply)
{
    const struct {
        const char* path;
        const char16_t* text;
    } cases[] = {
        {"text/utf8", u"Gr\u00fc\u00dfe, \u4e16\u754c"},
        {"text/latin1", u"Gr\u00fc\u00dfe"},
        {"text/utf8-nocharset", u"\u00c3\u00a9"}, // no charset: one byte a character
    };
    // One address is passed through pContext; each outcome must return it unchanged, along with
    // the two parameters.
    int context = 0;
    for (const auto& c : cases) {
        QXHttpRequest request = Get(c.path);
        request.pContext = &context;
        request.nParam1 = 11;
        request.nParam2 = -22;
        const Outcome o = RunOne(m_client, request);
        EXPECT_EQ(o.nErrCode, 0) << c.path << ": " << o.sDetail.ToUtf8();
        EXPECT_EQ(o.nStatus, 200) << c.path;
        EXPECT_EQ(o.sText, QXString(c.text)) << c.path;
        // For string replies, nLength is the text's length in characters, not in bytes.
        EXPECT_EQ(o.nLength, o.sText.GetLength()) << c.path;
        EXPECT_FALSE(o.hasBytes) << c.path;
        EXPECT_EQ(o.pContext, &context);
        EXPECT_EQ(o.nParam1, 11);
        EXPECT_EQ(o.nParam2, -22);
        EXPECT_NE(o.thread, std::this_thread::get_id()) << "callbacks run on the client's workers";
        const Json::Value d = o.Description();
        // baseurl is the server base joined to the path with one slash.
        EXPECT_EQ(QXString(d["baseurl"].asString()), QXString::Format(u"%s/%s", m_base, c.path));
        EXPECT_EQ(d["reqtype"].asString(), "GET");
        EXPECT_EQ(d["datatype"].asString(), "String");
    }
}

TEST_F(HttpClientTest, DownloadHandsBackTheExactBytesWithProgress)
{
    auto collector = std::make_shared<Collector>();
    int context = 0;
    // The arguments after the callback are the context and the two parameters, which come back in
    // the outcome.
    const int index = m_client.GetFileDownload({u"binary"}, collector->Callback(), &context, 5, 6);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(collector->WaitOutcomes(1));
    const Outcome o = collector->Outcomes().front();
    EXPECT_EQ(o.nErrCode, 0) << o.sDetail.ToUtf8();
    EXPECT_EQ(o.nReqType, QXHttpWorkItem::kReqGet);
    EXPECT_EQ(o.nDataType, QXHttpWorkItem::kDataFile);
    EXPECT_EQ(o.pContext, &context);
    EXPECT_EQ(o.nParam1, 5);
    EXPECT_EQ(o.nParam2, 6);
    ASSERT_TRUE(o.hasBytes);
    const std::string expected = BinaryBody();
    EXPECT_EQ(o.bytes.size(), expected.size());
    EXPECT_TRUE(o.bytes == expected) << "the bytes differ from what was served";
    // The body holds NUL bytes, so a text conversion would have cut it short.
    EXPECT_NE(o.bytes.find('\0'), std::string::npos);
    EXPECT_EQ(o.Description()["reqidx"].asInt(), index);
    EXPECT_EQ(QXString(o.Description()["baseurl"].asString()), m_base + u"/binary");

    // Whole percentages, rising, ending at 100, all before the outcome.
    const std::vector<int> progress = collector->Progress();
    ASSERT_FALSE(progress.empty());
    // Percentages must strictly rise, so a repeated value fails as well.
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LT(progress[i - 1], progress[i]);
    EXPECT_GE(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(HttpClientTest, DownloadOfSeveralNamesReturnsTheLastIndexAndAMissingFileIsAnError)
{
    auto collector = std::make_shared<Collector>();
    // The two downloads may finish in either order, so outcomes are matched by their baseurl
    // below.
    const int last = m_client.GetFileDownload({u"binary", u"no/such.bin"}, collector->Callback(), nullptr);
    ASSERT_GE(last, 0);
    ASSERT_TRUE(collector->WaitOutcomes(2));
    for (const Outcome& o : collector->Outcomes()) {
        const std::string url = o.Description()["baseurl"].asString();
        if (url == (m_base + u"/binary").ToUtf8()) {
            EXPECT_EQ(o.nErrCode, 0);
            EXPECT_TRUE(o.bytes == BinaryBody());
        } else {
            EXPECT_EQ(url, (m_base + u"/no/such.bin").ToUtf8());
            // Only the last name's index is returned, and it belongs to the missing file.
            EXPECT_EQ(o.Description()["reqidx"].asInt(), last);
            // An error page is not handed back as the file.
            EXPECT_EQ(o.nErrCode, QXHttpWorkItem::kErrNoResponse);
            EXPECT_EQ(o.nStatus, 404);
            EXPECT_FALSE(o.hasBytes);
            EXPECT_EQ(o.sText, QXHttpWorkItem::ErrorText(-994));
        }
    }
}

TEST_F(HttpClientTest, EmptyUrlAndUnknownMethodFailWithoutTraffic)
{
    const int before = Hits("*");

    // With no registered server, the request is still accepted with an index and fails only in its
    // callback.
    QXHttpClient unconfigured; // no server registered: no URL
    auto noUrl = std::make_shared<Collector>();
    QXHttpRequest request = Get("text/utf8");
    request.callback = noUrl->Callback();
    ASSERT_GE(unconfigured.Request(request), 0);

    auto badMethod = std::make_shared<Collector>();
    // 9 is not one of the request types, so the client refuses the method.
    request.nReqType = 9;
    request.callback = badMethod->Callback();
    ASSERT_GE(m_client.Request(request), 0);

    // WaitIdle returns once no item is busy, so both outcomes are in before they are read.
    ASSERT_TRUE(unconfigured.WaitIdle(kOutcomeLimit));
    ASSERT_TRUE(m_client.WaitIdle(kOutcomeLimit));
    ASSERT_EQ(noUrl->Outcomes().size(), 1u);
    EXPECT_EQ(noUrl->Outcomes()[0].nErrCode, -999);
    EXPECT_EQ(noUrl->Outcomes()[0].sText,
              QXString(u"{\"lang\":\"kr\", \"msg\":\"URL Not Found!\", \"msgcode\":\"-999\", \"nextflag\":\"L\"}"));
    EXPECT_EQ(noUrl->Outcomes()[0].Description()["baseurl"].asString(), "");
    ASSERT_EQ(badMethod->Outcomes().size(), 1u);
    EXPECT_EQ(badMethod->Outcomes()[0].nErrCode, -998);
    EXPECT_EQ(badMethod->Outcomes()[0].sText, QXHttpWorkItem::ErrorText(-998));
    EXPECT_TRUE(noUrl->Progress().empty());
    EXPECT_TRUE(badMethod->Progress().empty());

    // Neither failure reached the server.
    EXPECT_EQ(Hits("*"), before);
}

TEST_F(HttpClientTest, CutShortPageIsFetchedThreeTimesThenReported)
{
    const int cutBefore = Hits("/cut");
    // The cut page is never complete; three hits show one try plus two retries before -994 is
    // reported.
    const Outcome cut = RunOne(m_client, Get("cut"));
    EXPECT_EQ(cut.nErrCode, -994);
    EXPECT_EQ(cut.sText, QXHttpWorkItem::ErrorText(-994));
    EXPECT_EQ(Hits("/cut") - cutBefore, 3);

    const int wholeBefore = Hits("/whole");
    // A complete page takes one hit only, so retries happen only on failure.
    const Outcome whole = RunOne(m_client, Get("whole"));
    EXPECT_EQ(whole.nErrCode, 0);
    EXPECT_EQ(whole.sText, QXString(u"<html><body>all here</body></html>"));
    EXPECT_EQ(Hits("/whole") - wholeBefore, 1);
}

TEST_F(HttpClientTest, MultipartFormPostReachesTheServerByteForByte)
{
    QXHttpRequest request;
    request.sPath = u"echo";
    request.nReqType = QXHttpWorkItem::kReqPost;
    request.nDataType = QXHttpWorkItem::kDataForm;
    // formValues is indexed by name and then by position; each name here has one value, at 0.
    request.formValues[u"cmd"][0] = u"appverchk";
    request.formValues[u"input"][0] =
        u"{\"appname\":\"QXSFTPClient\",\"appos\":\"Window\",\"appversion\":\"0.1.0.0\"}\n";
    const Outcome o = RunOne(m_client, request);
    ASSERT_EQ(o.nErrCode, 0) << o.sDetail.ToUtf8();
    const Echo echo = ParseEcho(o.sText);
    EXPECT_EQ(echo.method, "POST");
    const std::string b = BoundaryOf(echo.contentType);
    // Each part is "--boundary", CRLF, its header, a blank line and the value, followed by CRLF;
    // the closing line is "--boundary--" and CRLF.
    const std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"cmd\"\r\n\r\nappverchk"
        "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"input\"\r\n\r\n"
        "{\"appname\":\"QXSFTPClient\",\"appos\":\"Window\",\"appversion\":\"0.1.0.0\"}\n"
        "\r\n--" + b + "--\r\n";
    EXPECT_EQ(echo.hex, Hex(expected));
    EXPECT_EQ(o.Description()["datatype"].asString(), "Form");
    EXPECT_EQ(o.Description()["reqtype"].asString(), "POST");
}

TEST_F(HttpClientTest, MultipartFileUploadReachesTheServerByteForByte)
{
    const std::filesystem::path dir(g_server->WorkDir());
    // The length is passed because the data starts with a NUL; the content also carries CRLF and a
    // boundary-like line, which must go through unchanged.
    const std::string first("\x00\x01\x02\xff\r\n--not-a-boundary", 23);
    const std::string second = "second file\n";
    std::ofstream(dir / "first.bin", std::ios::binary) << first;
    std::ofstream(dir / "second.txt", std::ios::binary) << second;

    QXHttpRequest request;
    request.sPath = u"echo";
    request.nReqType = QXHttpWorkItem::kReqPost;
    request.nDataType = QXHttpWorkItem::kDataFile;
    // Each file becomes a part named file[] carrying its own file name.
    request.arFiles = {QXString((dir / "first.bin").string()), QXString((dir / "second.txt").string())};
    const Outcome o = RunOne(m_client, request);
    ASSERT_EQ(o.nErrCode, 0) << o.sDetail.ToUtf8();
    EXPECT_FALSE(o.hasBytes) << "an upload's reply is text";
    const Echo echo = ParseEcho(o.sText);
    EXPECT_EQ(echo.method, "POST");
    const std::string b = BoundaryOf(echo.contentType);
    const std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"file[]\"; filename=\"first.bin\"\r\n"
        "Content-Type: application/octect-stream\r\n\r\n" + first +
        "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"file[]\"; filename=\"second.txt\"\r\n"
        "Content-Type: application/octect-stream\r\n\r\n" + second +
        "\r\n--" + b + "--\r\n";
    EXPECT_EQ(echo.hex, Hex(expected));

    // A file that cannot be read is a parameter error, and nothing is sent.
    const int before = Hits("/echo");
    // The missing file makes the whole upload fail before any byte is sent, including the two
    // readable files.
    request.arFiles.push_back(QXString((dir / "missing.bin").string()));
    const Outcome missing = RunOne(m_client, request);
    EXPECT_EQ(missing.nErrCode, -998);
    EXPECT_GE(missing.sDetail.Find(QXString(u"missing.bin")), 0);
    EXPECT_EQ(Hits("/echo"), before);
}

TEST_F(HttpClientTest, OtherMethodsSendTheBodyAsItIs)
{
    const struct {
        int reqType;
        std::string body;
        const char* method;
    } cases[] = {
        {QXHttpWorkItem::kReqPost, "{\"a\":1}", "POST"},
        {QXHttpWorkItem::kReqPut, std::string("\x00put\xff", 5), "PUT"},
        {QXHttpWorkItem::kReqPost, "", "POST"},
        {QXHttpWorkItem::kReqDelete, "", "DELETE"},
    };
    for (const auto& c : cases) {
        QXHttpRequest request;
        request.sPath = u"echo";
        request.nReqType = c.reqType;
        // With kDataJson the body goes out as given; the empty-body cases check that nothing is
        // added to it.
        request.nDataType = QXHttpWorkItem::kDataJson;
        request.body = c.body;
        const Outcome o = RunOne(m_client, request);
        ASSERT_EQ(o.nErrCode, 0) << c.method << ": " << o.sDetail.ToUtf8();
        const Echo echo = ParseEcho(o.sText);
        EXPECT_EQ(echo.method, c.method);
        EXPECT_EQ(echo.contentType, "-") << c.method << ": no content type was given";
        EXPECT_EQ(echo.hex, Hex(c.body)) << c.method;
    }
}

TEST_F(HttpClientTest, HttpsVerifiesTheCertificateAndItsName)
{
    const struct {
        std::string base;
        bool withTestCa;
        bool ok;
        const char* what;
    } cases[] = {
        {g_server->HttpsBase(), false, false, "certificate from an authority the client does not know"},
        {g_server->HttpsBase(), true, true, "certificate from the configured extra authority"},
        {g_server->WrongNameBase(), true, false, "certificate for another host name"},
    };
    for (const auto& c : cases) {
        // A fresh client per case, so one case's CA bundle cannot carry over to the next.
        QXHttpClient client;
        client.SetServerURL(1, QXString(c.base));
        if (c.withTestCa)
            client.SetCaBundle(QXString(g_server->CaFile()));
        const Outcome o = RunOne(client, Get("text/utf8"));
        if (c.ok) {
            EXPECT_EQ(o.nErrCode, 0) << c.what << ": " << o.sDetail.ToUtf8();
            EXPECT_EQ(o.sText, QXString(u"Gr\u00fc\u00dfe, \u4e16\u754c")) << c.what;
        } else {
            EXPECT_EQ(o.nErrCode, -994) << c.what;
            EXPECT_EQ(o.sText, QXHttpWorkItem::ErrorText(-994)) << c.what;
            EXPECT_FALSE(o.sDetail.IsEmpty()) << c.what;
            // A failed handshake leaves no HTTP status, so nStatus stays 0.
            EXPECT_EQ(o.nStatus, 0) << c.what;
        }
    }
}

TEST_F(HttpClientTest, RedirectsAreFollowedButNeverFromHttpsToHttp)
{
    const std::string target = g_server->HttpBase() + "/text/utf8";
    const struct {
        std::string base;
        bool ok;
    } cases[] = {
        {g_server->HttpBase(), true},
        {g_server->HttpsBase(), false},
    };
    for (const auto& c : cases) {
        QXHttpClient client;
        client.SetServerURL(1, QXString(c.base));
        // The CA bundle is set in both cases so the HTTPS leg itself passes verification, and only
        // the step down to HTTP can stop the redirect.
        client.SetCaBundle(QXString(g_server->CaFile()));
        const int before = Hits("/text/utf8");
        const Outcome o = RunOne(client, Get("redirect?to=" + target));
        // Counting hits on the target shows whether the redirect was followed at all.
        EXPECT_EQ(Hits("/text/utf8") - before, c.ok ? 1 : 0) << c.base;
        if (c.ok) {
            EXPECT_EQ(o.nErrCode, 0) << c.base << ": " << o.sDetail.ToUtf8();
            EXPECT_EQ(o.nStatus, 200);
            EXPECT_EQ(o.sText, QXString(u"Gr\u00fc\u00dfe, \u4e16\u754c"));
        } else {
            EXPECT_EQ(o.nErrCode, -994) << c.base;
            EXPECT_FALSE(o.sDetail.IsEmpty());
        }
    }
}

TEST_F(HttpClientTest, AllItemsBusyRefusesUntilOneEndsAndDownloadsWaitForOne)
{
    auto held = std::make_shared<Collector>();
    // Fills every item with a request the server holds open until /release; indices are handed out
    // from 0 upward.
    for (int i = 0; i < QXHttpClient::kMaxItems; ++i) {
        QXHttpRequest request = Get("hold?item=" + std::to_string(i));
        request.callback = held->Callback();
        ASSERT_EQ(m_client.Request(request), i);
    }
    EXPECT_EQ(m_client.GetItemCount(), 257u);
    EXPECT_EQ(m_client.GetBusyCount(), 257u);
    // With no free item, Request refuses with -1 and adds no item.
    EXPECT_EQ(m_client.Request(Get("text/utf8")), -1);
    EXPECT_EQ(m_client.GetItemCount(), 257u);

    // A download does not give up while every item is busy: it waits for one to end.
    auto downloaded = std::make_shared<Collector>();
    int downloadIndex = -2;
    // GetFileDownload blocks in this thread until an item frees; downloadIndex starts at -2, so a
    // value never set differs from a refusal.
    std::thread downloader([&] { downloadIndex = m_client.GetFileDownload({u"binary"}, downloaded->Callback(), nullptr); });
    // Sent through g_stats because m_client has no free item; the release ends the held requests,
    // which frees items for the download.
    const Outcome release = RunOne(*g_stats, Get("release"));
    EXPECT_EQ(release.nErrCode, 0);
    downloader.join();
    EXPECT_GE(downloadIndex, 0);
    EXPECT_LT(downloadIndex, 257);

    // Every held request ends with the text "held".
    ASSERT_TRUE(held->WaitOutcomes(257));
    for (const Outcome& o : held->Outcomes())
        EXPECT_EQ(o.sText, QXString(u"held"));
    ASSERT_TRUE(downloaded->WaitOutcomes(1));
    EXPECT_TRUE(downloaded->Outcomes()[0].bytes == BinaryBody());
    ASSERT_TRUE(m_client.WaitIdle(kOutcomeLimit));

    // With all free again the first item is taken, and it sends back the cookie that its
    // earlier response set (to the same host only).
    int index = -1;
    const Outcome cookie = RunOne(m_client, Get("cookie"), &index);
    // With all items free, the lowest index is taken again.
    EXPECT_EQ(index, 0);
    EXPECT_EQ(cookie.sText, QXString(u"item=0"));
    EXPECT_EQ(m_client.GetItemCount(), 257u);

    // The same item sent to another host keeps its cookie to itself.
    ASSERT_TRUE(m_client.WaitIdle(kOutcomeLimit));
    const std::string localhost = "http://localhost:" + g_server->HttpBase().substr(g_server->HttpBase().rfind(':') + 1);
    m_client.SetServerURL(1, QXString(localhost));
    const Outcome other = RunOne(m_client, Get("cookie"), &index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(other.nErrCode, 0) << other.sDetail.ToUtf8();
    // "-" is the reply when the request carried no cookie.
    EXPECT_EQ(other.sText, QXString(u"-"));
}

TEST_F(HttpClientTest, StalledServerEndsWithAnErrorNotAHang)
{
    QXHttpTimeouts timeouts;
    // Short send and receive limits make the stalled reply fail within seconds.
    timeouts.nConnectMs = 5000;
    timeouts.nSendMs = 1000;
    timeouts.nReceiveMs = 1000;
    m_client.SetTimeouts(timeouts);
    const int before = Hits("/stall");
    const Outcome o = RunOne(m_client, Get("stall", QXHttpWorkItem::kDataFile));
    EXPECT_EQ(o.nErrCode, -994);
    EXPECT_EQ(o.sText, QXHttpWorkItem::ErrorText(-994));
    EXPECT_FALSE(o.hasBytes);
    EXPECT_GE(o.sDetail.Find(QXString(u"receive time-out")), 0) << o.sDetail.ToUtf8();
    // Three hits: the stalled request is retried like a cut one before -994 is reported.
    EXPECT_EQ(Hits("/stall") - before, 3);
}

TEST_F(HttpClientTest, DestroyingTheClientEndsARunningTransfer)
{
    auto collector = std::make_shared<Collector>();
    {
        // Scoped so the client is destroyed while its transfer is still running.
        QXHttpClient client; // default limits: 30 s without progress
        client.SetServerURL(1, m_base);
        QXHttpRequest request = Get("stall", QXHttpWorkItem::kDataFile);
        request.callback = collector->Callback();
        ASSERT_GE(client.Request(request), 0);
        // Waiting for the first progress ensures the transfer has started before the client goes
        // away.
        ASSERT_TRUE(collector->WaitProgress(1)); // the first bytes have arrived, the rest never will
    }
    // Checked right after the scope, without waiting: the destructor is expected to have delivered
    // exactly one outcome by the time it returns.
    ASSERT_EQ(collector->Outcomes().size(), 1u);
    EXPECT_EQ(collector->Outcomes()[0].nErrCode, -994);
}

} // namespace
