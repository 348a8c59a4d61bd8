// qxsftp_demo_session NAME HOST PORT USER < password
// Stores (or updates) a session with a saved password in the settings of $QXSFTP_HOME and
// makes it the last used one, so the program starts with it selected. ./dev run uses it
// for its local demo server. The password comes on standard input, never as an argument
// (arguments are visible to every user of the machine).
#include "app/CEnvMng.h"
#include "app/QXPasswordScrambler.h"
#include "common/CQXDirMng.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5 || !std::getenv("QXSFTP_HOME")) {
        std::fprintf(stderr, "usage: QXSFTP_HOME=DIR qxsftp_demo_session NAME HOST PORT USER < password\n");
        return 2;
    }
    const int port = std::atoi(argv[3]);
    if (port < 1 || port > 65535) {
        std::fprintf(stderr, "qxsftp_demo_session: the port must be between 1 and 65535\n");
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);

    CEnvMng& env = CEnvMng::GetInstance();
    CEnvMng::GroupList groups;
    QXString id;
    for (const CEnvMng::SessionListItem& item : env.ListSessions(groups)) {
        if (item.name == QXString(argv[1]))
            id = item.id;
    }
    SessionInfo info = id.IsEmpty() ? SessionInfo() : env.LoadSession(id);
    if (id.IsEmpty())
        id = env.NewSessionId();
    info.m_strSessionId = id;
    info.m_strName = QXString(argv[1]);
    info.m_strGroup = u"None";
    info.m_strHost = QXString(argv[2]);
    info.m_nPort = port;
    info.m_strUserId = QXString(argv[4]);
    info.m_bSaveId = true;
    info.m_bSavePassword = true;
    info.m_strPassword = QXPasswordScrambler::Encrypt(QXPasswordScrambler::DeriveKey(id), QXString(password));
    if (info.m_strLastRemotePath.IsEmpty())
        info.m_strLastRemotePath = u"/";
    if (!env.SaveSession(info, id)) {
        std::fprintf(stderr, "qxsftp_demo_session: cannot write the settings in %s\n",
                     CQXDirMng::GetInstance().GetUserDir().ToUtf8().c_str());
        return 1;
    }
    // Positions follow the listing of the next start.
    groups.clear();
    env.ListSessions(groups);
    env.SetLastUsedSession(info, id, groups);
    CEnvMng::DestroyInstance();
    return 0;
}
