/*
 * Unit tests for the HTTP layer's standalone pieces: how QXFlexBuffer grows and moves, and the
 * static builders and parsers of QXHttpWorkItem for error texts, type names, description JSON,
 * multipart bodies, charset conversion and headers. They also cover the security flag and port
 * that Fill derives from a URL, and QXHttpClient's server address table. Most tests are
 * table-driven, tagging each failing row with its input.
 */
#include "http/QXFlexBuffer.h"
#include "http/QXHttpClient.h"
#include "http/QXHttpWorkItem.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Copies exactly GetLength bytes, so NUL bytes inside the buffer are compared rather than ending
// the text.
std::string Bytes(const QXFlexBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength());
}

} // namespace

TEST(QXFlexBuffer, StartsAtItsFirstBlockAndDoublesWhenFull)
{
    QXFlexBuffer buffer;
    ASSERT_EQ(buffer.Reset(), QXFlexBuffer::Result::Ok);
    EXPECT_EQ(buffer.GetCapacity(), 10240u);
    EXPECT_TRUE(buffer.IsEmpty());

    struct Step {
        size_t append;
        size_t capacity;
    };
    // Fill exactly, overflow by one, then a jump that needs several doublings at once.
    const Step steps[] = {{10240, 10240}, {1, 20480}, {20479, 40960}, {100000, 163840}};
    std::string expected;
    char next = 0;
    // Capacity doubles until the total fits. 10240 bytes fill the first block exactly. One more
    // gives 10241, so 20480. Another 20479 reach exactly 40960 with no growth. Another 100000 give
    // 140960, which is beyond 81920, so two doublings reach 163840.
    for (const Step& s : steps) {
        std::string chunk;
        for (size_t i = 0; i < s.append; ++i)
            chunk += next++;
        ASSERT_EQ(buffer.Append(chunk.data(), chunk.size()), QXFlexBuffer::Result::Ok);
        expected += chunk;
        EXPECT_EQ(buffer.GetCapacity(), s.capacity) << "after appending " << s.append;
        EXPECT_EQ(Bytes(buffer), expected);
    }

    // Reset keeps the block but forgets the bytes; a moved-from buffer is empty.
    ASSERT_EQ(buffer.Reset(), QXFlexBuffer::Result::Ok);
    EXPECT_EQ(buffer.GetLength(), 0u);
    ASSERT_EQ(buffer.Append("ab", 2), QXFlexBuffer::Result::Ok);
    QXFlexBuffer moved = std::move(buffer);
    EXPECT_EQ(Bytes(moved), "ab");
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_EQ(buffer.GetData(), nullptr);
}

TEST(QXHttpWorkItem, ErrorTextsByCode)
{
    const struct {
        int code;
        const char16_t* text;
    } cases[] = {
        {-999, u"{\"lang\":\"kr\", \"msg\":\"URL Not Found!\", \"msgcode\":\"-999\", \"nextflag\":\"L\"}"},
        {-998, u"{\"lang\":\"kr\", \"msg\":\"Request Parameter Error!\", \"msgcode\":\"-998\", \"nextflag\":\"L\"}"},
        {-997, u"{\"lang\":\"kr\", \"msg\":\"URL Open Error!\", \"msgcode\":\"-997\", \"nextflag\":\"L\"}"},
        {-996, u"{\"lang\":\"kr\", \"msg\":\"Response Data Error!\", \"msgcode\":\"-996\", \"nextflag\":\"L\"}"},
        {-995, u"{\"lang\":\"kr\", \"msg\":\"Response Data Error!\", \"msgcode\":\"-995\", \"nextflag\":\"L\"}"},
        {-994, u"{\"lang\":\"kr\", \"msg\":\"Response Data Error!\", \"msgcode\":\"-994\", \"nextflag\":\"L\"}"},
        {-993, u""},
        {0, u""},
        {404, u""},
    };
    // Only -999 through -994 have texts, each a JSON object carrying its own code; -993, 0 and an
    // HTTP status like 404 give an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(QXHttpWorkItem::ErrorText(c.code), QXString(c.text)) << c.code;
}

TEST(QXHttpWorkItem, TypeNames)
{
    const struct {
        int type;
        const char16_t* request;
        const char16_t* data;
    } cases[] = {
        {0, u"GET", u"String"}, {1, u"POST", u"Json"}, {2, u"PUT", u"Xml"},
        {3, u"DELETE", u"File"}, {4, u"", u"Form"},   {-1, u"", u""},
    };
    // One integer indexes both tables: 4 names only a data type, Form, and -1 is out of range for
    // both.
    for (const auto& c : cases) {
        EXPECT_EQ(QXHttpWorkItem::ReqTypeName(c.type), QXString(c.request)) << c.type;
        EXPECT_EQ(QXHttpWorkItem::DataTypeName(c.type), QXString(c.data)) << c.type;
    }
}

TEST(QXHttpWorkItem, DescriptionTextStaysJsonWhateverTheValues)
{
    // Request type 0 becomes GET and data type 3 becomes File, as in the name tables; reqidx is a
    // bare number and the other values are quoted strings.
    EXPECT_EQ(QXHttpWorkItem::ComposeDescription(7, u"http://h:8080/a/setup.bin", u"hi", u"ch", 0, 3, u"Y"),
              QXString(u"{\"reqidx\":7,\"baseurl\":\"http://h:8080/a/setup.bin\",\"headinfo\":\"hi\","
                       u"\"httpconhead\":\"ch\",\"reqtype\":\"GET\",\"datatype\":\"File\",\"onlyreturn\":\"Y\"}"));

    // Quotes, backslashes and control characters in the values are escaped.
    const QXString url = u"http://h/a\"b\\c\u00e9";
    const QXString head = u"line1\nline2\t\x01";
    const QXString text = QXHttpWorkItem::ComposeDescription(256, url, head, u"", 1, 4, u"");
    // The result is parsed with jsoncpp and the decoded values are compared with the inputs. Any
    // valid escaping of the quote, backslash, newline, tab, U+0001 and é passes, while text that
    // is not JSON fails the parse.
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::string utf8 = text.ToUtf8();
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &errors)) << errors;
    EXPECT_EQ(root["reqidx"].asInt(), 256);
    EXPECT_EQ(QXString(root["baseurl"].asString()), url);
    EXPECT_EQ(QXString(root["headinfo"].asString()), head);
    EXPECT_EQ(root["reqtype"].asString(), "POST");
    EXPECT_EQ(root["datatype"].asString(), "Form");
}

TEST(QXHttpWorkItem, FormBodyLayout)
{
    QXHttpFormValues fields;
    fields[u"cmd"][0] = u"appverchk";
    // Values of one field go by position, not by the order they were set in.
    fields[u"list"][1] = u"second";
    fields[u"list"][0] = u"first \u00e9";
    fields[u"we\"ird\r\nX-Injected: 1"][0] = u"v";

    // Parts after the first start with CRLF, values are UTF-8, and the body ends with CRLF, the
    // boundary and --. The quote, CR and LF in the last field name are percent-encoded, so it
    // stays one quoted name and adds no header line.
    const std::string expected =
        "--B0123456789abcde\r\nContent-Disposition: form-data; name=\"cmd\"\r\n\r\nappverchk"
        "\r\n--B0123456789abcde\r\nContent-Disposition: form-data; name=\"list\"\r\n\r\nfirst \xc3\xa9"
        "\r\n--B0123456789abcde\r\nContent-Disposition: form-data; name=\"list\"\r\n\r\nsecond"
        "\r\n--B0123456789abcde\r\nContent-Disposition: form-data; name=\"we%22ird%0D%0AX-Injected: 1\"\r\n\r\nv"
        "\r\n--B0123456789abcde--\r\n";
    EXPECT_EQ(QXHttpWorkItem::BuildFormBody(u"B0123456789abcde", fields), expected);

    // No fields at all: only the closing line.
    EXPECT_EQ(QXHttpWorkItem::BuildFormBody(u"B0123456789abcde", {}), "\r\n--B0123456789abcde--\r\n");
}

TEST(QXHttpWorkItem, FileBodyLayoutAndUnreadableFiles)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("qxhttp-parts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Eight bytes with NUL, 0xFF and a CRLF-- sequence that resembles a boundary; the explicit
    // length keeps the NUL.
    const std::string binary("\x00\x01\xff\r\n--x", 8);
    {
        std::ofstream(dir / "one.bin", std::ios::binary) << binary;
        std::ofstream(dir / "two \"q\".txt", std::ios::binary) << "text";
    }
    QXStringArray files = {QXString((dir / "one.bin").string()), QXString((dir / "two \"q\".txt").string())};
    std::string body;
    QXString error;
    ASSERT_TRUE(QXHttpWorkItem::BuildFileBody(u"KKKKKKKKKKKKKKKK", files, body, error)) << error.ToUtf8();
    // Each file part uses the field name file[] and only the base name as filename, with its
    // quotes percent-encoded; the file bytes follow unchanged.
    const std::string expected =
        "--KKKKKKKKKKKKKKKK\r\nContent-Disposition: form-data; name=\"file[]\"; filename=\"one.bin\"\r\n"
        "Content-Type: application/octect-stream\r\n\r\n" + binary +
        "\r\n--KKKKKKKKKKKKKKKK\r\nContent-Disposition: form-data; name=\"file[]\"; filename=\"two %22q%22.txt\"\r\n"
        "Content-Type: application/octect-stream\r\n\r\ntext"
        "\r\n--KKKKKKKKKKKKKKKK--\r\n";
    EXPECT_EQ(body, expected);

    files.push_back(QXString((dir / "missing.bin").string()));
    EXPECT_FALSE(QXHttpWorkItem::BuildFileBody(u"KKKKKKKKKKKKKKKK", files, body, error));
    // One missing path fails the whole build, and the error text names that file.
    EXPECT_GE(error.Find(QXString(u"missing.bin")), 0) << error.ToUtf8();
    std::filesystem::remove_all(dir);
}

TEST(QXHttpWorkItem, BodyConversionFollowsTheCharset)
{
    const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e \xe4\xb8\x96";
    const struct {
        const char16_t* charset;
        std::string body;
        std::u16string text;
    } cases[] = {
        {u"utf-8", utf8, u"Gr\u00fc\u00dfe \u4e16"},
        {u"UTF-8", utf8, u"Gr\u00fc\u00dfe \u4e16"},
        {u"Utf-8x", utf8, u"Gr\u00fc\u00dfe \u4e16"}, // only the first five characters count
        {u"", "Gr\xfc\xdf" "e", u"Gr\u00fc\u00dfe"},
        {u"iso-8859-1", std::string("\xe9\x00z", 3), std::u16string(u"\u00e9\0z", 3)}, // NUL stays
        {u"utf8", "\xc3\xa9", u"\u00c3\u00a9"}, // not "utf-8": the narrow code page
        {u"utf-8", "", u""},
    };
    for (const auto& c : cases) {
        // Charsets whose first five characters match utf-8 in any case decode as UTF-8. Any other,
        // even utf8, maps each byte of these rows to the code unit of the same value, so C3 A9
        // gives two characters. The explicit length keeps the NUL.
        const QXString got = QXHttpWorkItem::ConvertBody(reinterpret_cast<const uint8_t*>(c.body.data()),
                                                         c.body.size(), c.charset);
        EXPECT_EQ(got.Str(), c.text) << QXString(c.charset).ToUtf8();
    }
}

TEST(QXHttpWorkItem, CutShortPage)
{
    const struct {
        const char16_t* text;
        bool cut;
    } cases[] = {
        {u"<html><body>x", true},
        {u"<html><body>x</body></html>", false},
        {u"plain text", false},
        {u"</html> before <html>", false},
        {u"<HTML>upper case is another text", false},
        {u"", false},
    };
    // Only the first row is cut short: a lowercase <html> with no </html>. Both tags in either
    // order, an uppercase tag, plain text and empty text are not.
    for (const auto& c : cases)
        EXPECT_EQ(QXHttpWorkItem::IsCutShortPage(c.text), c.cut) << QXString(c.text).ToUtf8();
}

TEST(QXHttpWorkItem, HeaderValuesAreRead)
{
    // The charset comes from the Content-Type parameter, content-length matches in any case, and
    // Content-Location is not taken as Location. Each Set-Cookie keeps name=value up to the first
    // semicolon, allows a tab after the colon, and is dropped when it has no =.
    const std::string raw =
        "HTTP/1.1 302 Found\r\n"
        "Content-Type: text/html; charset=EUC-KR\r\n"
        "Content-Location: /elsewhere\r\n"
        "content-length: 1234\r\n"
        "Location: http://h/next?a=1\r\n"
        "Set-Cookie: sid=abc; Path=/; HttpOnly\r\n"
        "Set-Cookie:\ttheme=dark\r\n"
        "Set-Cookie: broken\r\n"
        "\r\n";
    QXHttpSessionInfo info;
    std::vector<std::string> cookies;
    QXHttpWorkItem::ParseHeaders(raw, info, cookies);
    EXPECT_EQ(info.m_sCharset, QXString(u"EUC-KR"));
    EXPECT_EQ(info.m_nContentLength, 1234);
    EXPECT_EQ(info.m_sLocation, QXString(u"http://h/next?a=1"));
    EXPECT_EQ(cookies, (std::vector<std::string>{"sid=abc", "theme=dark"}));

    QXHttpSessionInfo none;
    cookies.clear();
    // A non-numeric length leaves -1, and without Content-Type the charset stays empty.
    QXHttpWorkItem::ParseHeaders("HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", none, cookies);
    EXPECT_TRUE(none.m_sCharset.IsEmpty());
    EXPECT_EQ(none.m_nContentLength, -1);
    EXPECT_TRUE(cookies.empty());
}

TEST(QXHttpWorkItem, SchemeDecidesSecurityAndPort)
{
    const struct {
        const char16_t* url;
        bool secure;
        int port;
    } cases[] = {
        {u"https://update.example/app", true, 443},
        {u"HTTPS://update.example:8443/", true, 8443},
        {u"http://update.example:7530/appversion", false, 7530},
        {u"http://update.example/https-notes", false, 80}, // "https" in the path is no scheme
        {u"", false, 80},
    };
    // The item keeps the stop flag's address, so the flag must outlive it; refilling one item per
    // row shows that Fill recomputes security and port each time.
    std::atomic<bool> stopping{false};
    QXHttpWorkItem item(0, &stopping);
    for (const auto& c : cases) {
        item.Fill(c.url, QXHttpRequest{}, QXHttpTimeouts{}, QXString());
        EXPECT_EQ(item.IsSecure(), c.secure) << QXString(c.url).ToUtf8();
        EXPECT_EQ(item.GetPort(), c.port) << QXString(c.url).ToUtf8();
    }
}

TEST(QXHttpClient, ServerTable)
{
    // An empty URL is refused with -1 and leaves the slot as it was; setting slot 3 does not
    // create slot 2.
    QXHttpClient client;
    EXPECT_EQ(client.SetServerURL(1, u""), -1);
    EXPECT_TRUE(client.GetServerURL(1).IsEmpty());
    EXPECT_EQ(client.SetServerURL(1, u"http://a:7530"), 1);
    EXPECT_EQ(client.SetServerURL(3, u"http://a:8080"), 1);
    EXPECT_EQ(client.SetServerURL(1, u"http://b:7530"), 1);
    EXPECT_EQ(client.SetServerURL(1, u""), -1); // refused: the earlier address stays
    EXPECT_EQ(client.GetServerURL(1), QXString(u"http://b:7530"));
    EXPECT_EQ(client.GetServerURL(3), QXString(u"http://a:8080"));
    EXPECT_TRUE(client.GetServerURL(2).IsEmpty());
    // A download with empty arguments is rejected and queues no work item.
    EXPECT_EQ(client.GetFileDownload({}, {}, nullptr), -1);
    EXPECT_EQ(client.GetItemCount(), 0u);
}
