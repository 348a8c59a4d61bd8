#include "QXEngineReplyEvent.h"

// Registered once a process, so no other part of the program takes the same number.
QEvent::Type QXEngineReplyEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}
