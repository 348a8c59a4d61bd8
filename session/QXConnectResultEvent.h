#pragma once

#include <QEvent>

// The outcome of a connectSession call made off the window's thread, posted after every
// event that the call itself reported.
class QXConnectResultEvent : public QEvent {
public:
    static QEvent::Type EventType();

    explicit QXConnectResultEvent(bool connected) : QEvent(EventType()), m_bConnected(connected) {}

    bool m_bConnected;
};
