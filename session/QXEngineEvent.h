#pragma once

#include <QEvent>

#include <cstdint>
#include <string>

// One engine event, copied on the thread that reported it and posted to the session
// window's thread; the JSON text is owned here because the engine's lives only for its call.
class QXEngineEvent : public QEvent {
public:
    static QEvent::Type EventType();

    QXEngineEvent(uint8_t status, uint8_t cmd, uint8_t workEvt, std::string json)
        : QEvent(EventType()), m_ucStatus(status), m_ucCmd(cmd), m_ucWorkEvt(workEvt), m_sJson(std::move(json))
    {
    }

    uint8_t m_ucStatus;
    uint8_t m_ucCmd;
    uint8_t m_ucWorkEvt;
    std::string m_sJson;
};
