#include "CPlainSessionFrame.h"

#include "CFrameCliMng.h"
#include "CFramePlacement.h"

#include "app/CEnvMng.h"
#include "controls/QXQtString.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

CPlainSessionFrame::CPlainSessionFrame(const SessionInfo& info, const QString& title)
    : QWidget(nullptr), m_info(info)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    m_pStatus = new QLabel(this);
    m_pStatus->setAlignment(Qt::AlignCenter);
    m_pStatus->setText(QStringLiteral("%1:%2").arg(ToQString(info.m_strHost)).arg(info.m_nPort));
    layout->addWidget(m_pStatus);
}

void CPlainSessionFrame::ConnectSession()
{
    m_pStatus->setText(m_pStatus->text() + QStringLiteral("\nThis build has no session window to connect with."));
}

void CPlainSessionFrame::closeEvent(QCloseEvent* event)
{
    CEnvMng& env = CEnvMng::GetInstance();
    // The frame is deleted after closing, so this is its last chance to save its placement.
    env.SetString(CEnvMng::kSessionIni, m_info.m_strSessionId, u"SAVEFRAMEPOS", CFramePlacement::FrameRectText(this));
    env.SaveFile(CEnvMng::kSessionIni);
    CFrameCliMng::GetInstance().Unregister(m_info.m_strSessionId);
    event->accept();
}
