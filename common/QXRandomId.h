#pragma once

#include "QXString.h"

// Random labels for engine items, session identifiers, transfer prefixes and multipart
// boundaries: characters of a 62-letter alphabet from a generator seeded with the local
// clock's second * 1000 + millisecond just before the draws, plus a count of the draws
// made so far, so that two labels made within one millisecond still differ.
class QXRandomId {
public:
    static constexpr size_t kItemIdLength = 16;
    static constexpr size_t kPrefixLength = 12;
    static constexpr const char16_t* kAlphabet = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

    static QXString Make(size_t length);
    // The same draw from a given seed (the clock's value in Make).
    static QXString MakeFromSeed(unsigned seed, size_t length);
    static unsigned ClockSeed();
};
