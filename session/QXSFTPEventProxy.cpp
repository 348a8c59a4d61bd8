/*
 * Turns the engine's callbacks and worker-thread results into Qt events posted to the window. Each
 * event is built on the calling thread and handed to Post, which delivers or drops it.
 */
#include "QXSFTPEventProxy.h"

#include "QXConnectResultEvent.h"
#include "QXEngineEvent.h"
#include "QXEngineReplyEvent.h"

#include <QCoreApplication>

QXSFTPEventProxy::QXSFTPEventProxy(QObject* target) : m_pTarget(target) {}

void QXSFTPEventProxy::onSFTPRecvData(uint8_t ucStatus, uint8_t ucCmd, uint8_t ucWorkEvt, const char* sJsonParam,
                                      const void*, uint32_t)
{
    // The JSON text is copied into the event, and a null text becomes empty. The binary data and
    // its length are ignored.
    Post(new QXEngineEvent(ucStatus, ucCmd, ucWorkEvt, sJsonParam ? std::string(sJsonParam) : std::string()));
}

void QXSFTPEventProxy::PostConnectResult(bool connected)
{
    Post(new QXConnectResultEvent(connected));
}

void QXSFTPEventProxy::PostReply(std::function<void()> reply)
{
    Post(new QXEngineReplyEvent(std::move(reply)));
}

void QXSFTPEventProxy::Detach()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pTarget.clear();
}

// The target check and postEvent run under the same lock as Detach, so the target cannot be
// cleared between them. postEvent takes ownership of the event; a dropped event is deleted here.
void QXSFTPEventProxy::Post(QEvent* event)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pTarget)
        QCoreApplication::postEvent(m_pTarget.data(), event);
    else
        delete event;
}
