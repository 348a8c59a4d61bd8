#pragma once

#include <string>
#include <string_view>

// Text from the server on its way to a terminal. The terminal would carry out control
// characters in a name (escape sequences, carriage returns, line breaks), so a server
// could rewrite the screen or make a listing say what it does not; each one is shown as
// "?", as ls does on a terminal. Output to a file or a pipe keeps the exact bytes.
class CliSafeText {
public:
    // C0 controls, DEL and the C1 controls (U+0080-U+009F in UTF-8) become "?".
    static void Append(std::string& out, std::string_view text);
    static std::string ForTerminal(std::string_view text);
};
