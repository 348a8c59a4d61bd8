#pragma once

#include <QEvent>

#include <cstdint>

// The session window's note to itself (a code and a number), posted so that the step runs
// after the event handling that asked for it has finished. Codes:
//   0 login step (argument 0 after a connect, 1 after a rejected login)
//   1 remote pane request (0 "initpath", 1 "refresh")
//   2, 3 start the upload or download batch (low 16 bits 1, high 16 bits 1 with progress)
//   4 refresh the local pane
//   5 network-error question after a failed connect
class QXFrameNotifyEvent : public QEvent {
public:
    enum Code : int32_t { Login = 0, RemotePane = 1, StartUpload = 2, StartDownload = 3, LocalRefresh = 4, NetworkError = 5 };

    static QEvent::Type EventType();

    QXFrameNotifyEvent(int32_t code, int64_t argument) : QEvent(EventType()), m_nCode(code), m_nArgument(argument) {}

    int32_t m_nCode;
    int64_t m_nArgument;
};
