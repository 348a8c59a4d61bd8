#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <functional>

// The end of a connection's libssh2 objects, shared by a session's connection and its
// helper connections: a clean goodbye to the server while the connection is sound, and
// otherwise (or once the goodbye failed) the socket shut down first, so that freeing
// fails every send at once and never waits on the server.
class QXSSHGoodbye {
public:
    // Runs one libssh2 call again while it would block, within the caller's limit.
    using IoCall = std::function<int(const std::function<int()>&)>;

    static void EndChannel(LIBSSH2_SFTP* sftp, int socket, bool broken, const IoCall& io);
    static void EndSession(LIBSSH2_SESSION* session, int socket, bool broken, const IoCall& io);
};
