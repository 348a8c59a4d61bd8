#pragma once

#include <string>
#include <string_view>

// UTF-16 code units to UTF-8; lone surrogates become U+FFFD. Shared by the program's
// text type and the settings-file layer, which sits below it.
class Utf16 {
public:
    static std::string ToUtf8(std::u16string_view units);
};
