#pragma once

#include <string>

// The controlling terminal as this program uses it: questions and the password prompt
// go to standard error and are answered on standard input, and only when standard
// input is a terminal.
class CliTerminal {
public:
    static bool InputIsTerminal();
    static bool ErrorIsTerminal();
    // Prints the prompt and reads one line without echo; false at end of input.
    static bool ReadSecret(const std::string& prompt, std::string& secret);
    // Prints the prompt and reads one line; false at end of input.
    static bool ReadLine(const std::string& prompt, std::string& line);
    // Gives the terminal its echo back when the program ends inside ReadSecret (from the
    // signal thread).
    static void RestoreInput();
};
