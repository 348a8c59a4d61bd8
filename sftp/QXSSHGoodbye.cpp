#include "QXSSHGoodbye.h"

#include <sys/socket.h>

namespace {

// libssh2 frees at once once every socket call fails; the bound only guards against a
// libssh2 that keeps answering would-block.
constexpr int kFreeTries = 100;

void shutDown(int socket)
{
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

} // namespace

void QXSSHGoodbye::EndChannel(LIBSSH2_SFTP* sftp, int socket, bool broken, const IoCall& io)
{
    if (!broken && io([sftp] { return libssh2_sftp_shutdown(sftp); }) == 0)
        return;
    shutDown(socket);
    for (int i = 0; i < kFreeTries && libssh2_sftp_shutdown(sftp) == LIBSSH2_ERROR_EAGAIN; ++i) {
    }
}

void QXSSHGoodbye::EndSession(LIBSSH2_SESSION* session, int socket, bool broken, const IoCall& io)
{
    if (!broken)
        io([session] {
            return libssh2_session_disconnect_ex(session, SSH_DISCONNECT_BY_APPLICATION, "Normal Shutdown", "");
        });
    shutDown(socket);
    for (int i = 0; i < kFreeTries && libssh2_session_free(session) == LIBSSH2_ERROR_EAGAIN; ++i) {
    }
}
