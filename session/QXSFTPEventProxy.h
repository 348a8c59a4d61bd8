#pragma once

#include "sftp/IQXSFTPDelegate.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <mutex>

// The engine's delegate for one session window. The window itself never is one: the engine
// calls from its workers and, for immediate commands, from inside its registry lock, so
// every event is copied and posted to the window's thread (also when called on that
// thread). The proxy lives until the engine has let go of the session, which can be after
// the window is gone; from Detach on, events are dropped.
class QXSFTPEventProxy : public IQXSFTPDelegate {
public:
    explicit QXSFTPEventProxy(QObject* target);

    void onSFTPRecvData(uint8_t ucStatus, uint8_t ucCmd, uint8_t ucWorkEvt, const char* sJsonParam, const void* pData,
                        uint32_t nRecvLen) override;
    // Posts the outcome of a connect call made on another thread.
    void PostConnectResult(bool connected);
    // Runs `reply` on the target's thread; dropped once detached or the target is gone.
    void PostReply(std::function<void()> reply);
    // No more events reach the target.
    void Detach();

private:
    void Post(QEvent* event);

    std::mutex m_lock; // the target can go on the window's thread while a worker posts
    QPointer<QObject> m_pTarget;
};
