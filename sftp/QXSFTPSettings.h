#pragma once

#include "common/QXString.h"

#include <cstdint>
#include <string>

// Limits and files that the engine's sessions use; taken by a session when it is created.
struct QXSFTPSettings {
    // Each resolved address gets this long to accept the TCP connection; the SSH
    // handshake is bounded by it too.
    int connectTimeoutMs = 15000;
    // An operation fails when its socket shows no progress for this long.
    int noProgressTimeoutMs = 60000;
    // An idle connection sends an SSH keepalive this often (0: never), so that routers
    // and servers do not drop it.
    int keepaliveSeconds = 30;
    // A transfer of at least partsThresholdBytes goes in this many parts at once, over as
    // many connections to the server (the session's own and helpers opened when first
    // needed), so that the cipher runs on as many cores: libssh2 ciphers each connection
    // on one thread. Uploads only to servers known to write at offsets. 1: one connection.
    int connections = 2;
    uint64_t partsThresholdBytes = 64ULL * 1024 * 1024;
    // More connections than cores gain nothing and cost the server.
    static constexpr int kMaxConnections = 8;
    // connections within 1 .. kMaxConnections.
    int partConnections() const { return connections < 1 ? 1 : (connections > kMaxConnections ? kMaxConnections : connections); }
    // Read only: the user's own OpenSSH known_hosts file.
    QXString userKnownHostsFile;
    // Read and written: the program's known_hosts file ("accept and remember").
    QXString ownKnownHostsFile;
    // The ssh-agent's socket for public-key logins; empty: no agent.
    QXString agentSocket;
    // Where the default key files (id_ed25519, id_ecdsa, id_rsa) are; empty: none.
    QXString keyDir;

    // The defaults: ~/.ssh/known_hosts, the program's user folder, SSH_AUTH_SOCK, ~/.ssh,
    // and the connections from QXSFTP_CONNECTIONS when it holds a valid count.
    static QXSFTPSettings Defaults();
    // A count of connections: a whole number 1 .. kMaxConnections.
    static bool ParseConnections(const std::string& text, int& connections);
};
