/*
 * Converts between the session dialog's typed fields and a SessionInfo record, and checks them.
 * FromRecord fills a form from a record, unscrambling a saved password with a key derived from the
 * session identifier. Check reports the first bad field. ApplyTo writes the fields back and
 * scrambles the password with the same kind of key. Trimmed, ParsePort, KeyFilePath and
 * IsValidHost are shared by Check and ApplyTo, so both see a field in the same form. ApplyTo is
 * meant to follow a passing Check: on its own it skips a port that does not parse rather than
 * failing.
 */
#include "CSessionForm.h"

#include "QXPasswordScrambler.h"

#include "common/CQXLogMng.h"
#include "common/CommLibEnv.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <regex>
#include <string>

namespace {

// The stored group of a session without a group. An empty typed or stored group becomes this text
// in both directions.
const char16_t* const kNoGroup = u"None";
// The selector shows the group "None" under this name, so no real group may take it.
const char16_t* const kShownNoGroup = u"Default";
// The longest a DNS name may be in text form. Each label is held to 63 characters by the pattern
// below.
constexpr size_t kMaxHostName = 253;

bool hasBackQuote(const QXString& text)
{
    return text.Find(u'`') >= 0;
}

// Dot-separated labels of letters, digits and inner hyphens, with an optional trailing dot.
// "db-1.example.com." and the single label "server" match; "-a.com", "a..b" and "a_b" do not.
bool isHostName(const std::string& text)
{
    static const std::regex name(R"(^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\.?$)",
                                 std::regex::ECMAScript | std::regex::optimize);
    return text.size() <= kMaxHostName && std::regex_match(text, name);
}

// inet_pton gives 1 only for a well-formed textual IPv6 address such as "::1"; a bracketed "[::1]"
// fails.
bool isIpv6(const std::string& text)
{
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Empty when the file is fit to name as a login key, else why not.
const char16_t* keyFileProblem(const QXString& path)
{
    // The login runs later from another working folder: a relative name would point elsewhere.
    if (path.GetLength() == 0 || path.Str()[0] != u'/')
        return u"The key file must be given with its full path!";
    const std::string name = path.ToUtf8();
    std::error_code error;
    // The error_code overload does not throw; a failed lookup shows up in the returned status
    // instead.
    const std::filesystem::file_status status = std::filesystem::status(name, error);
    if (!std::filesystem::exists(status))
        return u"The key file does not exist!";
    if (!std::filesystem::is_regular_file(status))
        return u"The key file is not a file!";
    // Read permission is tested for the running user, so a file that exists but is locked away is
    // reported here, not at login.
    if (access(name.c_str(), R_OK) != 0)
        return u"The key file cannot be read!";
    return nullptr;
}

} // namespace

// Trims a copy, so the form's own fields keep what was typed.
QXString CSessionForm::Trimmed(const QXString& text)
{
    QXString copy(text);
    copy.Trim();
    return copy;
}

// In create mode only the port and the two "Save" flags come from the record; the other texts stay
// empty and the group is "None".
CSessionForm CSessionForm::FromRecord(const SessionInfo& info, bool modify)
{
    CSessionForm form;
    form.m_strPort = QXString::Format(u"%d", info.m_nPort);
    form.m_bSaveId = info.m_bSaveId;
    form.m_bSavePassword = info.m_bSavePassword;
    if (!modify) {
        form.m_strGroup = kNoGroup;
        return form;
    }
    form.m_strName = info.m_strName;
    form.m_strGroup = info.m_strGroup.IsEmpty() ? QXString(kNoGroup) : info.m_strGroup;
    form.m_strHost = info.m_strHost;
    if (info.m_bSaveId)
        form.m_strUserId = info.m_strUserId;
    // A stored password is shown only while its "Save" flag is set; an empty stored text is not
    // decrypted.
    if (info.m_bSavePassword && !info.m_strPassword.IsEmpty()) {
        // The key comes from the record's session identifier, the same one ApplyTo scrambles with.
        const QXString key = QXPasswordScrambler::DeriveKey(info.m_strSessionId);
        form.m_strPassword = QXPasswordScrambler::Decrypt(key, info.m_strPassword);
        // Lengths only: a password, its key or its stored form never reach a log.
        CQXLogMng::GetInstance().LogDebug(u"Decrypt: %d chars", static_cast<int>(form.m_strPassword.GetLength()));
    }
    form.m_strBasePath = info.m_strLastRemotePath;
    form.m_strKeyFile = info.m_strKeyFile;
    return form;
}

// Works on trimmed copies and changes nothing. The order of the tests decides which problem is
// reported when several fields are wrong.
CSessionForm::Problem CSessionForm::Check() const
{
    const QXString name = Trimmed(m_strName);
    const QXString group = Trimmed(m_strGroup);
    const QXString host = Trimmed(m_strHost);
    if (name.IsEmpty())
        return {Field::Name, u"The Session name must not be empty!"};
    // A back-quote separates the fields of the selector's commands and stored positions.
    if (hasBackQuote(name))
        return {Field::Name, u"The Session name must not contain a back-quote (`)!"};
    if (hasBackQuote(group))
        return {Field::Group, u"The Session group must not contain a back-quote (`)!"};
    // Compared after trimming, so " Default " is refused too.
    if (group == QXString(kShownNoGroup))
        return {Field::Group, u"The group name \"Default\" is reserved for sessions without a group!"};
    if (host.IsEmpty())
        return {Field::Host, u"The host name must not be empty!"};
    if (!IsValidHost(host))
        return {Field::Host, u"The host name is not valid!"};
    int32_t port = 0;
    // The parsed value is thrown away here; ApplyTo parses the text again.
    if (!ParsePort(m_strPort, port))
        return {Field::Port, u"The port must be between 1 and 65535!"};
    // The key file is checked in the form it will be stored, with "~/" already expanded.
    const QXString keyFile = KeyFilePath();
    if (!keyFile.IsEmpty()) {
        if (const char16_t* message = keyFileProblem(keyFile))
            return {Field::KeyFile, message};
    }
    return {};
}

void CSessionForm::ApplyTo(SessionInfo& info) const
{
    info.m_strName = Trimmed(m_strName);
    const QXString group = Trimmed(m_strGroup);
    info.m_strGroup = group.IsEmpty() ? QXString(kNoGroup) : group;
    info.m_strHost = Trimmed(m_strHost);
    // Starts from the record's port, so text that does not parse leaves the stored port unchanged.
    int32_t port = info.m_nPort;
    if (ParsePort(m_strPort, port))
        info.m_nPort = port;
    info.m_bSaveId = m_bSaveId;
    info.m_bSavePassword = m_bSavePassword;
    if (m_bSaveId)
        info.m_strUserId = Trimmed(m_strUserId);
    // Three cases: "Save" unchecked clears the stored password, a typed password replaces it, and
    // an empty field with "Save" checked keeps the stored one.
    if (!m_bSavePassword) {
        info.m_strPassword = QXString();
    } else if (!m_strPassword.IsEmpty()) {
        const QXString key = QXPasswordScrambler::DeriveKey(info.m_strSessionId);
        info.m_strPassword = QXPasswordScrambler::Encrypt(key, m_strPassword);
        CQXLogMng::GetInstance().LogDebug(u"Encrypt: %d chars", static_cast<int>(m_strPassword.GetLength()));
    }
    info.m_strLastRemotePath = m_strBasePath;
    info.m_strKeyFile = KeyFilePath();
}

// With HOME "/home/u", "~/.ssh/id" becomes "/home/u/.ssh/id" and "~" becomes "/home/u".
// "~other/x", or any text when HOME is unset or empty, comes back as typed, and Check then refuses
// it as not absolute.
QXString CSessionForm::KeyFilePath() const
{
    const QXString path = Trimmed(m_strKeyFile);
    const std::u16string& text = path.Str();
    const char* home = std::getenv("HOME");
    if (home && *home && (text == u"~" || text.rfind(u"~/", 0) == 0))
        return QXString::FromUtf8(std::string(home) + QXString(text.substr(1)).ToUtf8());
    return path;
}

bool CSessionForm::IsValidHost(const QXString& host)
{
    const std::string text = Trimmed(host).ToUtf8();
    if (text.empty())
        return false;
    // Tries the shared address rule first, then a DNS-style name, then an IPv6 literal; any one
    // passing is enough.
    return CommLibEnv::IsValidAddress(text) || isHostName(text) || isIpv6(text);
}

bool CSessionForm::ParsePort(const QXString& text, int32_t& port)
{
    const QXString trimmed = Trimmed(text);
    // Five digits at most keep the value below 100000, so the sum below cannot overflow.
    if (trimmed.IsEmpty() || trimmed.GetLength() > 5)
        return false;
    int32_t value = 0;
    for (char16_t ch : trimmed.Str()) {
        if (ch < u'0' || ch > u'9')
            return false;
        // Leading zeros are accepted: "00022" gives 22, while "0" and "65536" fail the range test
        // below.
        value = value * 10 + (ch - u'0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}
