/*
 * Runs a loopback TCP listener whose accept thread handles each new connection by the current
 * mode. It either closes the connection, keeps it open without answering, or connects to another
 * local port and starts a relay thread that copies bytes both ways. One pipe wakes every thread's
 * poll, and the destructor stops, joins and closes everything.
 */
#include "TcpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qxtest {

TcpTestServer::TcpTestServer()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is zero, so the system picks a free one, which getsockname then reads back
    // into addr.
    socklen_t len = sizeof addr;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread(&TcpTestServer::acceptLoop, this);
}

TcpTestServer::~TcpTestServer()
{
    m_stop = true;
    (void)!::write(m_wake[1], "x", 1);
    // The accept thread is joined before the relays because it is the only thread that appends to
    // m_relays.
    m_thread.join();
    for (auto& t : m_relays)
        t.join();
    for (int fd : m_held)
        ::close(fd);
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void TcpTestServer::setMode(Mode mode, int forwardPort)
{
    // The port is stored before the mode, so an accept that sees Forward reads the new port.
    m_forwardPort = forwardPort;
    m_mode = mode;
}

void TcpTestServer::acceptLoop()
{
    while (!m_stop) {
        pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // The one-second timeout bounds how long a stop goes unnoticed. A wake-up skips accepting
        // and goes back to check m_stop.
        if (::poll(p, 2, 1000) <= 0 || (p[1].revents & POLLIN))
            continue;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        switch (m_mode.load()) {
        case Mode::CloseAtOnce:
            ::close(client);
            break;
        case Mode::Silent: {
            std::lock_guard<std::mutex> lock(m_lock);
            m_held.push_back(client);
            break;
        }
        case Mode::Forward: {
            const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(m_forwardPort.load()));
            // If the target refuses the connection, the client is closed, so the caller sees a
            // hang-up just as in CloseAtOnce.
            if (target < 0 || ::connect(target, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(client);
                if (target >= 0)
                    ::close(target);
                break;
            }
            std::lock_guard<std::mutex> lock(m_lock);
            m_relays.emplace_back(&TcpTestServer::relay, this, client, target);
            break;
        }
        }
    }
}

// Copies both ways until either side closes or the server stops.
void TcpTestServer::relay(int client, int target)
{
    char buf[65536];
    bool open = true;
    while (open && !m_stop) {
        pollfd p[3] = {{client, POLLIN, 0}, {target, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(p, 3, 1000) <= 0)
            continue;
        if (p[2].revents & POLLIN)
            break;
        for (int i = 0; i < 2 && open; ++i) {
            // POLLHUP and POLLERR are also treated as readable, so a closed side yields a read of
            // zero or an error, and that ends the relay.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            const int to = i == 0 ? target : client;
            ssize_t done = 0;
            while (n > 0 && done < n) {
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
                const ssize_t w = ::send(to, buf + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                done += w;
            }
            open = n > 0 && done == n;
        }
    }
    ::close(client);
    ::close(target);
}

} // namespace qxtest
