#pragma once

#include <QEvent>

#include <functional>

// What to do on the window's thread once a call made on its engine-call thread returned.
class QXEngineReplyEvent : public QEvent {
public:
    static QEvent::Type EventType();

    explicit QXEngineReplyEvent(std::function<void()> reply) : QEvent(EventType()), m_reply(std::move(reply)) {}

    std::function<void()> m_reply;
};
