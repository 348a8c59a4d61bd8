#pragma once

#include "ISessionFrame.h"

#include "app/SessionInfo.h"

#include <QWidget>

class QLabel;

// The window the registry opens while no session window factory is set: a parentless
// top-level window showing the session's address. It keeps the window contract of
// ISessionFrame (stores its rectangle, leaves the registry on close) but does not connect.
class CPlainSessionFrame : public QWidget, public ISessionFrame {
    Q_OBJECT
public:
    CPlainSessionFrame(const SessionInfo& info, const QString& title);

    QWidget* GetFrameWidget() override { return this; }
    void ConnectSession() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    SessionInfo m_info;
    QLabel* m_pStatus = nullptr;
};
