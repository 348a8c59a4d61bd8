#pragma once

#include <string_view>

// Process-wide start and clean-up of the socket library, and the host text check.
// POSIX sockets need no start-up, so both calls succeed; the flag still tracks them.
class CommLibEnv {
public:
    static constexpr size_t kMaxAddressLength = 1024;

    static CommLibEnv& GetInstance();

    CommLibEnv() = default;
    virtual ~CommLibEnv() = default;

    // 0 started (or already started).
    int Startup();
    // 0 done (or not started).
    int Cleanup();
    bool IsStarted() const { return m_bStarted; }

    // True when the text looks like a lower-case host name or URL, or contains a dotted
    // quad of digits. Texts longer than kMaxAddressLength are refused.
    static bool IsValidAddress(const char* address);
    static bool IsValidAddress(std::string_view address);

private:
    bool m_bStarted = false;
};
