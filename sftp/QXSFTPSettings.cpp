#include "QXSFTPSettings.h"

#include "common/CQXDirMng.h"

#include <cstdlib>

QXSFTPSettings QXSFTPSettings::Defaults()
{
    QXSFTPSettings s;
    if (const char* home = std::getenv("HOME"))
        s.userKnownHostsFile = QXString(std::string(home) + "/.ssh/known_hosts");
    const QXString userDir = CQXDirMng::GetInstance().GetUserDir();
    if (!userDir.IsEmpty())
        s.ownKnownHostsFile = userDir + QXString(u"/known_hosts");
    return s;
}
