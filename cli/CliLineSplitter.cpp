/*
 * Splits one batch line into words in a single pass, tracking whether a word has started and which
 * quote is open; the caller's vector is cleared first and receives the words in order.
 */
#include "CliLineSplitter.h"

bool CliLineSplitter::Split(const std::string& line, std::vector<std::string>& words, std::string& error)
{
    words.clear();
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Inside single quotes every character, a backslash included, is literal until the closing
        // quote.
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word += c;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= line.size()) {
                error = "line ends with a backslash";
                return false;
            }
            word += line[++i];
            inWord = true;
            continue;
        }
        // Reached only after the backslash test, so inside double quotes a backslash still
        // escapes: "a\"b" gives the word a"b.
        if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                word += c;
            continue;
        }
        // An opening quote starts a word even when nothing follows, so '' yields one empty word.
        if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        if (c == '#' && !inWord && words.empty())
            return true; // a comment line
        word += c;
        inWord = true;
    }
    if (quote) {
        error = std::string("unterminated ") + (quote == '"' ? "double" : "single") + " quote";
        words.clear();
        return false;
    }
    if (inWord)
        words.push_back(word);
    return true;
}
