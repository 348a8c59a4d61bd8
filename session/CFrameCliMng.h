#pragma once

#include "CSessionFrameItem.h"
#include "ISessionFrame.h"

#include "app/CEnvMng.h"
#include "app/SessionInfo.h"
#include "common/QXMap.h"
#include "common/QXString.h"
#include "common/QXStringArray.h"

#include <QString>

#include <functional>

// The registry of open session windows: a session is open exactly while its identifier
// holds an entry whose window still exists. One per process, GUI thread only.
//
// Opening (OpenFrame): the frame factory makes the window hidden; the registry gives it
// its title and rectangle, registers it, shows it and only then, queued, asks it to
// connect, so nothing the connection does (a failure, a closed window) can run inside
// the opener. The window leaves with Unregister in its close handling; an entry whose
// window was destroyed without that is dropped when it is next looked at.
class CFrameCliMng {
public:
    // Makes a new hidden session window for the record, or returns null when it cannot.
    using FrameFactory = std::function<ISessionFrame*(const SessionInfo& info, const QString& title)>;

    static CFrameCliMng& GetInstance();

    // Stores the item under the identifier unless the identifier already holds a live one.
    void Register(const QXString& sessionId, const CSessionFrameItem& item);
    // Removes the identifier's entry; the window is not touched.
    void Unregister(const QXString& sessionId);
    // The live entry of the identifier, or null.
    const CSessionFrameItem* Find(const QXString& sessionId);
    // Identifiers of the live entries.
    QXStringArray GetOpenIds();

    // The factory OpenFrame makes windows with; while it is empty OpenFrame makes none.
    void SetFrameFactory(FrameFactory factory);
    // "[name][host:port][user]".
    static QXString FrameTitle(const SessionInfo& info);
    // Creates, places, registers and shows the session's window and queues its connect.
    // The rectangle is the record's "SAVEFRAMEPOS" or defaultRect (CFramePlacement::Choose).
    // Null when no window could be made; error then holds errno (0 when none was set).
    ISessionFrame* OpenFrame(const SessionInfo& info, const CEnvMng::Rect& defaultRect, int& error);
    // Closes every open window through its own close. False when a window stayed open.
    bool CloseAll();

private:
    CFrameCliMng() = default;
    void DropDead();

    QXMap<QXString, CSessionFrameItem> m_mapFrames;
    FrameFactory m_fnFactory;
};
