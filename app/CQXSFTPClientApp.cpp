#include "CQXSFTPClientApp.h"

#include "CQXSFTPClientDlg.h"
#include "CQXUpdateUi.h"
#include "CQXVersionCheck.h"

#include "common/CQXDirMng.h"
#include "common/CommLibEnv.h"
#include "controls/QXQtString.h"
#include "controls/QXResMngr.h"
#include "platform/MessageBox.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"
#include "session/CSessionFrame.h"
#include "session/QXEngineCallThread.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

#include <cstdio>
#include <memory>

namespace {

QIcon programIcon()
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("qxsftp"));
    if (!icon.isNull())
        return icon;
    const QDir images(ToQString(CQXDirMng::GetInstance().GetImageDir()));
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(images.filePath(QStringLiteral("AppIcon%1.png").arg(size)), QSize(size, size));
    return icon;
}

} // namespace

CQXSFTPClientApp::CQXSFTPClientApp(QApplication& app) : m_app(app) {}

CQXSFTPClientApp::~CQXSFTPClientApp() = default;

int CQXSFTPClientApp::Run()
{
    // Ended from outside (a terminal's Ctrl-C, system shut-down): the same closing routine,
    // whatever a session window would rather do. Caught from the start, acted on once the
    // main dialog runs.
    QuitSignals quitSignals;
    SingleInstance instance(ToQString(CQXDirMng::GetInstance().GetUserDir()));
    const SingleInstance::Result started = instance.Start();
    if (started == SingleInstance::Result::HandedOver)
        return 0;
    if (started == SingleInstance::Result::Failed)
        std::fprintf(stderr, "qxsftp: cannot check for a running instance (%s); starting anyway\n",
                     qPrintable(instance.GetSocketPath()));

    if (CommLibEnv::GetInstance().Startup() != 0) {
        MessageBox::Get().Inform(nullptr, QStringLiteral("Windows networks are not available.!!"),
                                 MessageBox::Kind::Critical);
        return 1;
    }
    QApplication::setWindowIcon(programIcon());
    CSessionFrame::InstallFrameFactory();
    m_app.setQuitOnLastWindowClosed(false);

    auto dialog = std::make_unique<CQXSFTPClientDlg>();
    QObject::connect(dialog.get(), &QDialog::finished, &m_app, &QCoreApplication::quit);
    // The version check over the dialog's link and bar; its HTTP client stops in the closing routine.
    auto* update = new CQXUpdateUi(dialog.get(), dialog->GetVersionLink(), dialog->GetProgressBar());
    update->Check().LoadServers(CEnvMng::GetInstance());
    dialog->SetVersionCheck([update]() { update->Start(); });
    dialog->AddShutdownStep([update]() { update->Stop(); });
    QObject::connect(&instance, &SingleInstance::activateRequested, dialog.get(),
                     [d = dialog.get()]() { d->BringForward(); });
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, dialog.get(), [d = dialog.get(), this]() {
        d->Shutdown(true);
        m_app.quit();
    });
    // The desktop session ending closes everything the way the close box does.
    QObject::connect(&m_app, &QCoreApplication::aboutToQuit, dialog.get(), [d = dialog.get()]() { d->Shutdown(true); });
    dialog->show();
    const int rc = m_app.exec();

    dialog.reset();
    // Closed session windows release their connections on threads of their own: let them
    // say goodbye to their servers, but never hang the exit on a server that does not answer.
    QXEngineCallThread::WaitRetired(std::chrono::seconds(5));
    CommLibEnv::GetInstance().Cleanup();
    QXResMngr::DestroyInstance();
    return rc;
}
