#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace qxtest {

// A TCP listener on 127.0.0.1 for connection faults: it hangs up at once, or accepts and
// never says a word, or relays to another local port (a real server "appearing" there).
class TcpTestServer {
public:
    enum class Mode { CloseAtOnce, Silent, Forward };

    TcpTestServer();
    ~TcpTestServer();
    TcpTestServer(const TcpTestServer&) = delete;
    TcpTestServer& operator=(const TcpTestServer&) = delete;

    int port() const { return m_port; }
    void setMode(Mode mode, int forwardPort = 0);

private:
    void acceptLoop();
    void relay(int client, int target);

    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<Mode> m_mode{Mode::CloseAtOnce};
    std::atomic<int> m_forwardPort{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::thread> m_relays;
    std::vector<int> m_held; // silent connections, closed at the end
};

} // namespace qxtest
