/*
 * Copies text byte by byte, replacing each control character with "?" and leaving every other
 * byte, invalid UTF-8 included, as it is.
 */
#include "CliSafeText.h"

void CliSafeText::Append(std::string& out, std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            out += '?';
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            // U+0080-U+009F are the two bytes C2 80-9F in UTF-8; both become one "?".
            out += '?';
            ++i;
        } else {
            out += text[i];
        }
    }
}

std::string CliSafeText::ForTerminal(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    Append(out, text);
    return out;
}
