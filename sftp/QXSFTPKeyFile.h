#pragma once

#include "common/QXString.h"

#include <string>

// What a private key file is, read from its text without decrypting it: whether
// logging in with it needs a passphrase.
class QXSFTPKeyFile {
public:
    enum class Kind {
        Missing,    // no such file
        Unreadable, // cannot be read, or no private key text in it
        Plain,      // a private key without a passphrase
        Encrypted,  // a private key that needs its passphrase
    };

    static Kind Inspect(const QXString& path);
    // The same from the file's text.
    static Kind InspectText(const std::string& text);
};
