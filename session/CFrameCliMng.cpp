/*
 * Keeps the process-wide map from session identifier to open window record and opens new session
 * windows through an installed factory. Every lookup first drops entries whose window is gone, so
 * Find and GetOpenIds see only live windows. OpenFrame builds, places, registers and shows a
 * window, then queues its connect; CloseAll closes windows through their own close.
 */
#include "CFrameCliMng.h"

#include "CFramePlacement.h"

#include "common/CQXLogMng.h"
#include "controls/QXQtString.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cerrno>

CFrameCliMng& CFrameCliMng::GetInstance()
{
    static CFrameCliMng* instance = new CFrameCliMng(); // kept to the end of the process
    return *instance;
}

void CFrameCliMng::DropDead()
{
    // Entries whose IsAlive is false are erased, so a window destroyed without calling Unregister
    // stops counting as open.
    std::erase_if(m_mapFrames, [](const auto& entry) { return !entry.second.IsAlive(); });
}

void CFrameCliMng::Register(const QXString& sessionId, const CSessionFrameItem& item)
{
    // Dropping dead entries first lets a new window take an identifier whose old window is gone;
    // try_emplace leaves a live existing entry untouched.
    DropDead();
    if (!item.IsAlive())
        return;
    m_mapFrames.try_emplace(sessionId, item);
}

void CFrameCliMng::Unregister(const QXString& sessionId)
{
    m_mapFrames.erase(sessionId);
}

const CSessionFrameItem* CFrameCliMng::Find(const QXString& sessionId)
{
    DropDead();
    const auto found = m_mapFrames.find(sessionId);
    // The pointer aims into the map and holds only until the next call that changes it, including
    // another Find.
    return found == m_mapFrames.end() ? nullptr : &found->second;
}

QXStringArray CFrameCliMng::GetOpenIds()
{
    DropDead();
    QXStringArray ids;
    for (const auto& entry : m_mapFrames)
        ids.push_back(entry.first);
    return ids;
}

void CFrameCliMng::SetFrameFactory(FrameFactory factory)
{
    m_fnFactory = std::move(factory);
}

QXString CFrameCliMng::FrameTitle(const SessionInfo& info)
{
    return QXString::Format(u"[%s][%s:%d][%s]", info.m_strName, info.m_strHost, info.m_nPort, info.m_strUserId);
}

ISessionFrame* CFrameCliMng::OpenFrame(const SessionInfo& info, const CEnvMng::Rect& defaultRect, int& error)
{
    error = 0;
    const QXString title = FrameTitle(info);
    CQXLogMng::GetInstance().LogDebug(u"Open Session Start[%s]..", title);
    // Cleared so error reports only what the factory set; a factory that fails without setting
    // errno gives error 0.
    errno = 0;
    // The program installs its session window at start-up; without one no window is made.
    ISessionFrame* frame = m_fnFactory ? m_fnFactory(info, ToQString(title)) : nullptr;
    QWidget* window = frame ? frame->GetFrameWidget() : nullptr;
    if (!window) {
        error = errno;
        return nullptr;
    }
    window->setWindowTitle(ToQString(title));
    CFramePlacement::Apply(window, CFramePlacement::Choose(info.m_strSaveFramePos, defaultRect));

    CSessionFrameItem item;
    item.m_strSessionId = info.m_strSessionId;
    item.m_strTitle = title;
    item.m_pWindow = window;
    item.m_pFrame = frame;
    Register(info.m_strSessionId, item);

    window->show();
    window->raise();
    window->activateWindow();
    QPointer<QWidget> guard(window);
    // The window as context and the guard both keep the connect from running on a window destroyed
    // before the event loop reaches it.
    QTimer::singleShot(0, window, [guard, frame]() {
        if (guard)
            frame->ConnectSession();
    });
    return frame;
}

bool CFrameCliMng::CloseAll()
{
    bool allClosed = true;
    // A copy of the identifiers is walked because each window's close handling calls Unregister
    // and changes the map.
    for (const QXString& id : GetOpenIds()) {
        const CSessionFrameItem* item = Find(id);
        if (!item)
            continue; // closed by an earlier window's close
        // The item is not read after close, which may remove it; the QPointer turns null if close
        // destroyed the window, so it is tested after close.
        QPointer<QWidget> window = item->m_pWindow;
        if (!window->close() && window && window->isVisible())
            allClosed = false;
        else
            Unregister(id); // a window that forgot to leave must not keep its session "open"
    }
    return allClosed;
}
