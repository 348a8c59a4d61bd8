#pragma once

#include "common/QXString.h"
#include "common/QXStringArray.h"

#include <libssh2.h>

#include <string>

// Host-key verification against OpenSSH known_hosts files (plain and hashed entries,
// "[host]:port" for ports other than 22, where a bare host name does not count).
class QXSFTPKnownHosts {
public:
    enum class Check { Match, NotFound, Mismatch };
    struct Result {
        Check check = Check::NotFound;
        QXString file; // the file that holds the other key, for Mismatch
    };

    // A match in any file wins; otherwise a different key of the same type for this
    // host is a mismatch. Missing files and lines libssh2 cannot read are passed over.
    static Result Lookup(LIBSSH2_SESSION* session, const QXString& host, int port, const std::string& key, int keyType,
                         const QXStringArray& files);

    // Appends the key to the file (created with its folder when missing), replacing the
    // file atomically (AtomicFile: a link stays, the mode is kept). False with a reason.
    static bool Remember(LIBSSH2_SESSION* session, const QXString& file, const QXString& host, int port,
                         const std::string& key, int keyType, QXString& error);

    // "SHA256:" and the unpadded base64 of the key's SHA-256, as OpenSSH prints it.
    static QXString Fingerprint(LIBSSH2_SESSION* session);
    // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    static QXString KeyTypeName(int hostKeyType);
    static std::string Base64(const unsigned char* data, size_t len, bool pad);
};
