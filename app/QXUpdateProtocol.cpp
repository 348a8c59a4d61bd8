/*
 * Builds the JSON bodies sent to the update server and reads its answers with JsonCpp. ReadAnswer
 * takes the common message code and text; ReadLocation adds the download address and optional
 * checksum from output.outblk1. SplitInstallerPath turns that address into a percent-encoded path
 * below the served root plus a local file name. It refuses dot segments, empty segments and any
 * final name outside a narrow character set. Readers report what they found through flags and
 * never throw.
 */
#include "QXUpdateProtocol.h"

#include <json/json.h>

#include <memory>
#include <string>

namespace {

// Empty indentation writes the JSON on one line; a newline is added after it.
QXString Compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return QXString(Json::writeString(builder, value) + "\n");
}

bool Parse(const QXString& sText, Json::Value& root)
{
    const std::string text = sText.ToUtf8();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        // Parse errors are reported only as false; the error text is dropped.
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const Json::Exception&) {
        return false; // nesting beyond the reader's limit
    }
}

// The member, or null when the value is no object or lacks it.
const Json::Value* Member(const Json::Value* value, const char* name)
{
    if (!value || !value->isObject())
        return nullptr;
    // Null in gives null out, so ReadLocation can chain lookups through members that may be
    // absent.
    return value->find(name, name + std::char_traits<char>::length(name));
}

bool Text(const Json::Value* value, QXString& out)
{
    // Only string values count; a number under the same name is not converted.
    if (!value || !value->isString())
        return false;
    out = QXString(value->asString());
    return true;
}

bool IsAsciiAlnum(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

} // namespace

// VersionCheckInput(u"1.2") gives one line holding appname, appos and "appversion":"1.2".
QXString QXUpdateProtocol::VersionCheckInput(const QXString& sVersion)
{
    Json::Value input(Json::objectValue);
    input["appname"] = QXString(kAppName).ToUtf8();
    input["appos"] = QXString(kAppOs).ToUtf8();
    input["appversion"] = sVersion.ToUtf8();
    return Compact(input);
}

QXString QXUpdateProtocol::InstallerUrlInput()
{
    Json::Value input(Json::objectValue);
    input["appname"] = QXString(kAppName).ToUtf8();
    input["appos"] = QXString(kAppOs).ToUtf8();
    return Compact(input);
}

QXUpdateProtocol::Answer QXUpdateProtocol::ReadAnswer(const QXString& sText)
{
    Answer answer;
    Json::Value root;
    if (!Parse(sText, root))
        return answer;
    // bValid depends only on "msgcode" being a string; "msg" is optional.
    answer.bValid = Text(Member(&root, "msgcode"), answer.sCode);
    Text(Member(&root, "msg"), answer.sMsg);
    return answer;
}

QXUpdateProtocol::Location QXUpdateProtocol::ReadLocation(const QXString& sText)
{
    Location location;
    location.answer = ReadAnswer(sText);
    if (!location.answer.bValid)
        return location;
    Json::Value root;
    // ReadAnswer keeps no tree, so the text is parsed again here; it already parsed once above.
    Parse(sText, root);
    const Json::Value* block = Member(Member(&root, "output"), "outblk1");
    location.bHasFileUrl = Text(Member(block, "fileurl"), location.sFileUrl);
    // A missing "sha256" leaves the checksum flag at its default; a present but malformed one sets
    // it false.
    if (const Json::Value* sum = Member(block, "sha256")) {
        QXString text;
        location.bChecksumValid = Text(sum, text) && IsSha256Hex(text);
        if (location.bChecksumValid)
            location.sSha256 = text.MakeLower();
    }
    return location;
}

bool QXUpdateProtocol::SplitInstallerPath(const QXString& sFileUrl, QXString& sEncodedPath, QXString& sLocalName)
{
    // The first occurrence of the served root is used; everything before it is ignored.
    const long marker = sFileUrl.Find(QXString(kServedRoot));
    if (marker < 0)
        return false;
    const QXString rest = sFileUrl.Mid(static_cast<size_t>(marker) + QXString(kServedRoot).GetLength());
    // Split by hand: the string array's split trims blanks, which are part of names here.
    QXString encoded;
    QXString segment;
    size_t start = 0;
    for (;;) {
        const long slash = rest.Find(u'/', start);
        segment = slash < 0 ? rest.Mid(start) : rest.Mid(start, static_cast<size_t>(slash) - start);
        // An empty segment (trailing or doubled slash), "." or ".." fails, so the path cannot
        // climb above the served root.
        if (segment.IsEmpty() || segment == QXString(u".") || segment == QXString(u".."))
            return false;
        if (!encoded.IsEmpty())
            encoded += u'/';
        // Each segment is encoded on its own so the slashes between them stay: "v 2/setup-1.0.exe"
        // gives "v%202/setup-1.0.exe".
        encoded += PercentEncodeSegment(segment);
        if (slash < 0)
            break;
        start = static_cast<size_t>(slash) + 1;
    }
    // Only the last segment becomes the local name, and it must be a plain file name.
    if (!IsPlainFileName(segment))
        return false;
    sEncodedPath = encoded;
    sLocalName = segment;
    return true;
}

bool QXUpdateProtocol::IsPlainFileName(const QXString& sName)
{
    // A leading "." or "-" is refused, as is anything longer than kMaxFileName.
    if (sName.IsEmpty() || sName.GetLength() > kMaxFileName || sName[0] == u'.' || sName[0] == u'-')
        return false;
    for (char16_t c : sName.Str())
        if (!IsAsciiAlnum(c) && c != u'.' && c != u'_' && c != u'+' && c != u'-')
            return false;
    return true;
}

QXString QXUpdateProtocol::PercentEncodeSegment(const QXString& sSegment)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works on UTF-8 bytes, so "é" becomes "%C3%A9"; only letters, digits and "-", ".", "_", "~"
    // pass unchanged.
    for (unsigned char c : sSegment.ToUtf8()) {
        if (IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return QXString(out);
}

bool QXUpdateProtocol::IsSha256Hex(const QXString& sText)
{
    // Exactly 64 hex digits in either case; ReadLocation lower-cases them afterwards.
    if (sText.GetLength() != 64)
        return false;
    for (char16_t c : sText.Str())
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}
