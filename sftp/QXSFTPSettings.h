#pragma once

#include "common/QXString.h"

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
    // Read only: the user's own OpenSSH known_hosts file.
    QXString userKnownHostsFile;
    // Read and written: the program's known_hosts file ("accept and remember").
    QXString ownKnownHostsFile;
    // The ssh-agent's socket for public-key logins; empty: no agent.
    QXString agentSocket;
    // Where the default key files (id_ed25519, id_ecdsa, id_rsa) are; empty: none.
    QXString keyDir;

    // The defaults: ~/.ssh/known_hosts, the program's user folder, SSH_AUTH_SOCK, ~/.ssh.
    static QXSFTPSettings Defaults();
};
