#include "QXSFTPSettings.h"

#include "common/CQXDirMng.h"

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
    const QXString userDir = CQXDirMng::GetInstance().GetUserDir();
    if (!userDir.IsEmpty())
        s.ownKnownHostsFile = userDir + QXString(u"/known_hosts");
    return s;
}
