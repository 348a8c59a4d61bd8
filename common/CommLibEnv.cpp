#include "CommLibEnv.h"

#include <regex>
#include <string>

CommLibEnv& CommLibEnv::GetInstance()
{
    static CommLibEnv* instance = new CommLibEnv(); // kept to the end of the process
    return *instance;
}

int CommLibEnv::Startup()
{
    m_bStarted = true;
    return 0;
}

int CommLibEnv::Cleanup()
{
    m_bStarted = false;
    return 0;
}

bool CommLibEnv::IsValidAddress(const char* address)
{
    return address && IsValidAddress(std::string_view(address));
}

bool CommLibEnv::IsValidAddress(std::string_view address)
{
    // The path part is written "[/\w .-]*" rather than the equivalent "([/\w .-]*)*":
    // the nested repetition backtracks exponentially on a near miss, and the matcher
    // recurses per character, so long texts are refused before matching.
    static const std::regex url(R"(^(https?:\/\/)?([\da-z\.-]+)\.([a-z\.]{2,6})[\/\w \.-]*\/?$)",
                                std::regex::ECMAScript | std::regex::optimize);
    static const std::regex ipv4(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})", std::regex::ECMAScript | std::regex::optimize);
    if (address.size() > kMaxAddressLength)
        return false;
    const std::string text(address);
    try {
        return std::regex_search(text, url) || std::regex_search(text, ipv4);
    } catch (const std::regex_error&) {
        return false; // too complex to decide: not an address we accept
    }
}
