#pragma once

#include <string>
#include <string_view>
#include <vector>

// The names of a flat listing, read from the engine's listing event as the text is
// scanned, without a document of it: for a folder of 50,000 files the document took
// more memory and time than everything else the client does with the names.
class CliListingNames {
public:
    // Reads a listing event. False when the text is no listing event (not JSON, no
    // "itemid", no "info" object with a "rootpath"). A listing whose entries are not
    // all named objects in a "member" array is read, with the reason in error().
    bool Read(const char* eventText);

    const std::string& itemId() const { return m_sItemId; }
    const std::string& error() const { return m_sError; }
    // The top folder's entry names, in the order of the text.
    std::vector<std::string_view> Names() const;

private:
    std::string m_sItemId;
    std::string m_sError;
    std::string m_names; // one after another
    std::vector<size_t> m_ends; // where each name ends in m_names
};
