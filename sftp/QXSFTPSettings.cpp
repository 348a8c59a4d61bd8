/*
 * Builds the default SFTP settings from the environment: HOME gives the known-hosts file and key
 * folder, SSH_AUTH_SOCK the agent socket, and QXSFTP_CONNECTIONS the connection count through
 * ParseConnections. A non-empty user folder adds the program's own known-hosts file.
 */
#include "QXSFTPSettings.h"

#include "common/CQXDirMng.h"
#include "common/CQXLogMng.h"

#include <cstdlib>

QXSFTPSettings QXSFTPSettings::Defaults()
{
    QXSFTPSettings s;
    if (const char* home = std::getenv("HOME")) {
        s.userKnownHostsFile = QXString(std::string(home) + "/.ssh/known_hosts");
        s.keyDir = QXString(std::string(home) + "/.ssh");
    }
    if (const char* agent = std::getenv("SSH_AUTH_SOCK"))
        s.agentSocket = QXString(agent);
    if (const char* connections = std::getenv("QXSFTP_CONNECTIONS")) {
        // A refused value leaves the default count in place, which the log names.
        if (!ParseConnections(connections, s.connections))
            CQXLogMng::GetInstance().LogDebug(u"QXSFTP_CONNECTIONS=%s is no count from 1 to %d; %d is used",
                                              QXString(connections), kMaxConnections, s.connections);
    }
    const QXString userDir = CQXDirMng::GetInstance().GetUserDir();
    if (!userDir.IsEmpty())
        s.ownKnownHostsFile = userDir + QXString(u"/known_hosts");
    return s;
}

bool QXSFTPSettings::ParseConnections(const std::string& text, int& connections)
{
    // Two digits at most, so stoi cannot overflow or throw: "07" gives 7, while "100" and "-1" are
    // refused here.
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int value = std::stoi(text);
    if (value < 1 || value > kMaxConnections)
        return false;
    connections = value;
    return true;
}
