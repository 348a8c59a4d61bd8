#pragma once

#include "common/QXString.h"

#include <cstddef>

// Reversible scrambling of a stored password with its session's key, so the password
// does not stand in the settings file as typed. Not encryption: anyone with the file
// and this code can undo it.
//
// Stored form: each UTF-16 code of (password XOR key) as itself when it is an ASCII
// letter, digit, "-", "_" or ".", else "%XX" (two upper-case hex digits) for codes up
// to 255 and "%uXXXX" for codes above. The code 0 (a password character equal to its
// key character) is "%00" and decoding goes by length, so it no longer ends the
// password. Texts written by older builds (only "%XX", never "%00" or "%u") decode
// exactly as they always did.
class QXPasswordScrambler {
public:
    // The session identifier without every "sfw_" and "SFW_".
    static QXString DeriveKey(const QXString& sessionId);
    // Lengths beyond the texts are cut to them. An empty key gives an empty text: a
    // password is never stored unscrambled.
    static QXString Encrypt(const QXString& key, size_t keyLength, const QXString& password, size_t passwordLength);
    static QXString Encrypt(const QXString& key, const QXString& password);
    static QXString Decrypt(const QXString& key, size_t keyLength, const QXString& stored);
    static QXString Decrypt(const QXString& key, const QXString& stored);
    static QXString PercentEncode(const QXString& text);
    // A "%" without two characters after it stays as it is.
    static QXString PercentDecode(const QXString& text);
};
