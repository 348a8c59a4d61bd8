#include "QXSFTPKeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// A private key is a few kB; anything far larger is not one.
constexpr size_t kMaxKeyFile = 1 << 20;
constexpr const char* kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr const char* kOpenSshMagic = "openssh-key-v1";

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Decodes base64 text up to `limit` bytes, skipping line breaks; stops at '=' or '-'.
std::string decodeBase64(const std::string& text, size_t from, size_t limit)
{
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (size_t i = from; i < text.size() && out.size() < limit; ++i) {
        const char c = text[i];
        if (c == '=' || c == '-')
            break;
        const int v = base64Value(c);
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// OpenSSH's own format: "openssh-key-v1\0", then the cipher name as an SSH
// string; "none" means no passphrase.
QXSFTPKeyFile::Kind inspectOpenSsh(const std::string& text, size_t begin)
{
    const size_t body = text.find('\n', begin);
    if (body == std::string::npos)
        return QXSFTPKeyFile::Kind::Unreadable;
    const std::string head = decodeBase64(text, body + 1, 64);
    const size_t magic = std::strlen(kOpenSshMagic) + 1;
    if (head.size() < magic + 4 || head.compare(0, magic, std::string(kOpenSshMagic, magic)) != 0)
        return QXSFTPKeyFile::Kind::Unreadable;
    const auto* p = reinterpret_cast<const unsigned char*>(head.data() + magic);
    const size_t len = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
    if (head.size() < magic + 4 + len)
        return QXSFTPKeyFile::Kind::Unreadable;
    return head.compare(magic + 4, len, "none") == 0 && len == 4 ? QXSFTPKeyFile::Kind::Plain
                                                                   : QXSFTPKeyFile::Kind::Encrypted;
}

} // namespace

QXSFTPKeyFile::Kind QXSFTPKeyFile::InspectText(const std::string& text)
{
    const size_t openssh = text.find(kOpenSshBegin);
    if (openssh != std::string::npos)
        return inspectOpenSsh(text, openssh);
    // PEM: PKCS#8 says so in its label, the older forms in a header line.
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos)
        return Kind::Encrypted;
    const size_t begin = text.find("-----BEGIN ");
    if (begin == std::string::npos || text.find(" PRIVATE KEY-----", begin) == std::string::npos)
        return Kind::Unreadable;
    return text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos ? Kind::Encrypted : Kind::Plain;
}

QXSFTPKeyFile::Kind QXSFTPKeyFile::Inspect(const QXString& path)
{
    const int fd = ::open(path.ToUtf8().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? Kind::Missing : Kind::Unreadable;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxKeyFile) {
        std::vector<char> buf(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < buf.size()) {
            const ssize_t n = ::read(fd, buf.data() + done, buf.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        text.assign(buf.data(), done);
    }
    ::close(fd);
    return InspectText(text);
}
