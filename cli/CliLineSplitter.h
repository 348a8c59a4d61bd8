#pragma once

#include <string>
#include <vector>

// Cuts one batch line into words: blanks separate words; "double" and 'single' quotes
// keep blanks inside a word; a backslash takes the next character as it is (outside
// single quotes). A line whose first word starts with '#' is a comment.
class CliLineSplitter {
public:
    // False with a reason for an unterminated quote or a trailing backslash.
    static bool Split(const std::string& line, std::vector<std::string>& words, std::string& error);
};
