#include "QXSFTPKnownHosts.h"

#include "platform/AtomicFile.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

struct KnownHostsDeleter {
    void operator()(LIBSSH2_KNOWNHOSTS* hosts) const { libssh2_knownhost_free(hosts); }
};
using KnownHostsPtr = std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsDeleter>;

int keyBits(int hostKeyType)
{
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

// Reads line by line: libssh2's own file reader stops at the first line it does not
// understand (certificate authorities, security-key types), losing every later entry.
KnownHostsPtr load(LIBSSH2_SESSION* session, const QXString& file)
{
    KnownHostsPtr hosts(libssh2_knownhost_init(session));
    if (!hosts || file.IsEmpty())
        return hosts;
    std::ifstream in(file.ToUtf8(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        libssh2_knownhost_readline(hosts.get(), line.c_str(), line.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
    return hosts;
}

std::string hostEntryName(const QXString& host, int port)
{
    return port == 22 ? host.ToUtf8() : "[" + host.ToUtf8() + "]:" + std::to_string(port);
}

} // namespace

QXSFTPKnownHosts::Result QXSFTPKnownHosts::Lookup(LIBSSH2_SESSION* session, const QXString& host, int port,
                                                  const std::string& key, int keyType, const QXStringArray& files)
{
    Result result;
    const int bits = keyBits(keyType);
    if (bits == LIBSSH2_KNOWNHOST_KEY_UNKNOWN)
        return result;
    // As OpenSSH looks a host up: "[host]:port" for a port other than 22, the plain name
    // (meaning port 22) only for 22. libssh2, given the port, would also compare plain
    // entries, so a key stored for port 22 made another port look changed.
    const std::string name = hostEntryName(host, port);
    for (const QXString& file : files) {
        KnownHostsPtr hosts = load(session, file);
        if (!hosts)
            continue;
        struct libssh2_knownhost* found = nullptr;
        const int rc = libssh2_knownhost_checkp(hosts.get(), name.c_str(), -1, key.data(), key.size(),
                                                LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | bits,
                                                &found);
        if (rc == LIBSSH2_KNOWNHOST_CHECK_MATCH) {
            result.check = Check::Match;
            return result;
        }
        if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH && result.check != Check::Mismatch) {
            result.check = Check::Mismatch;
            result.file = file;
        }
    }
    return result;
}

bool QXSFTPKnownHosts::Remember(LIBSSH2_SESSION* session, const QXString& file, const QXString& host, int port,
                                const std::string& key, int keyType, QXString& error)
{
    const int bits = keyBits(keyType);
    if (file.IsEmpty() || bits == LIBSSH2_KNOWNHOST_KEY_UNKNOWN) {
        error = u"no known_hosts file or an unknown key type";
        return false;
    }
    KnownHostsPtr hosts(libssh2_knownhost_init(session));
    struct libssh2_knownhost* entry = nullptr;
    const std::string name = hostEntryName(host, port);
    if (!hosts ||
        libssh2_knownhost_addc(hosts.get(), name.c_str(), nullptr, key.data(), key.size(), nullptr, 0,
                               LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | bits, &entry) != 0) {
        error = u"libssh2 could not make a known_hosts entry";
        return false;
    }
    std::string line(4096, '\0');
    size_t len = 0;
    if (libssh2_knownhost_writeline(hosts.get(), entry, line.data(), line.size(), &len,
                                    LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0) {
        error = u"libssh2 could not write a known_hosts line";
        return false;
    }
    line.resize(len);

    std::string content;
    {
        std::ifstream in(file.ToUtf8(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        content = ss.str();
    }
    if (!content.empty() && content.back() != '\n')
        content += '\n';
    content += line;
    if (content.back() != '\n')
        content += '\n';
    std::error_code ec;
    const std::filesystem::path target(file.ToUtf8());
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), ec);
    std::string why;
    if (!AtomicFile::Replace(target.string(), content, 0600, &why)) {
        error = QXString(why);
        return false;
    }
    return true;
}

std::string QXSFTPKnownHosts::Base64(const unsigned char* data, size_t len, bool pad)
{
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < len; i += 3) {
        const unsigned v = (unsigned(data[i]) << 16) | (i + 1 < len ? unsigned(data[i + 1]) << 8 : 0u) |
                           (i + 2 < len ? unsigned(data[i + 2]) : 0u);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        if (i + 1 < len)
            out += table[(v >> 6) & 63];
        else if (pad)
            out += '=';
        if (i + 2 < len)
            out += table[v & 63];
        else if (pad)
            out += '=';
    }
    return out;
}

QXString QXSFTPKnownHosts::Fingerprint(LIBSSH2_SESSION* session)
{
    const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!hash)
        return QXString();
    return QXString("SHA256:" + Base64(reinterpret_cast<const unsigned char*>(hash), 32, false));
}

QXString QXSFTPKnownHosts::KeyTypeName(int hostKeyType)
{
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return u"ssh-rsa";
    case LIBSSH2_HOSTKEY_TYPE_DSS: return u"ssh-dss";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return u"ecdsa-sha2-nistp256";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return u"ecdsa-sha2-nistp384";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return u"ecdsa-sha2-nistp521";
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return u"ssh-ed25519";
    default: return u"unknown";
    }
}
