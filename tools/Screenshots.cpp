// qxsftp_screenshots OUTDIR: renders every window of the program, in the states a user
// sees, into OUTDIR/*.png. Runs against a private settings folder filled with sample
// sessions, never the user's own. Meant for a display without a window manager
// (xvfb-run), where a window's picture is the window's own content.
#include "app/CDlgLoginSFTP.h"
#include "app/CDlgSFTPSSNGen.h"
#include "app/CEnvMng.h"
#include "app/CQXSFTPClientDlg.h"
#include "app/CQXUpdateUi.h"
#include "app/CQXVersionCheck.h"
#include "app/QXPasswordScrambler.h"
#include "common/CQXDirMng.h"
#include "controls/QXComplexInput.h"
#include "controls/QXQtString.h"
#include "controls/QXResMngr.h"
#include "platform/QtMessageBox.h"
#include "SessionShots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Set once from the command line. Every picture saved by shoot goes under it.
QString g_outDir;
// Counts pictures that could not be saved and boxes caught by PrintingMessageBox. main returns 1
// when it is not zero.
int g_failures = 0;

// Boxes that would wait for a user: printed and answered with Esc, so the run never stops.
class PrintingMessageBox : public MessageBox {
public:
    int Choose(const Box& box) override
    {
        std::fprintf(stderr, "qxsftp_screenshots: message box: %s\n", qPrintable(box.text));
        // Any box that reaches this handler is treated as a failure, so an unplanned box fails the
        // run but does not stop it.
        ++g_failures;
        return EscapeIndex(box);
    }
    void ChooseLater(const Box& box, Reply reply) override
    {
        // Answers at once and hands the answer to the reply callback, if one is given, within the
        // same call.
        const int answer = Choose(box);
        if (reply)
            reply(answer);
    }
};

void settle()
{
    // Runs a fixed ten rounds of event processing, so show, layout and paint events posted by
    // earlier events run before a picture. It does not wait for any condition.
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

void shoot(QWidget* widget, const QString& name)
{
    // The window is shown, raised and activated before the grab. grab() copies the widget's own
    // content, not the screen. A path is printed on stdout only when its file was saved.
    widget->show();
    widget->raise();
    widget->activateWindow();
    settle();
    const QString path = QDir(g_outDir).filePath(name + QStringLiteral(".png"));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "qxsftp_screenshots: cannot write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

void storeSession(CEnvMng& env, const char16_t* name, const char16_t* group, const char16_t* host, int port,
                  const char16_t* user)
{
    SessionInfo info;
    info.m_strSessionId = env.NewSessionId();
    info.m_strName = name;
    info.m_strGroup = group;
    info.m_strHost = host;
    info.m_nPort = port;
    info.m_strUserId = user;
    info.m_bSavePassword = true;
    info.m_strPassword =
        QXPasswordScrambler::Encrypt(QXPasswordScrambler::DeriveKey(info.m_strSessionId), u"sample-password");
    env.SaveSession(info, info.m_strSessionId);
    env.AddGroup(info);
}

// Builds the layout the program reads under QXSFTP_HOME. It makes empty res and user folders and
// links config and res/img to the source tree's resources instead of copying them. It is false as
// soon as any step fails.
bool prepareHome(const QTemporaryDir& home)
{
    const QString resources = QStringLiteral(QX_RESOURCES_DIR);
    QDir dir(home.path());
    return dir.mkpath(QStringLiteral("res")) && dir.mkpath(QStringLiteral("user"))
           && QFile::link(resources + QStringLiteral("/config"), dir.filePath(QStringLiteral("config")))
           && QFile::link(resources + QStringLiteral("/img"), dir.filePath(QStringLiteral("res/img")));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("QXSFTP"));
    if (argc != 2) {
        std::fprintf(stderr, "usage: qxsftp_screenshots OUTDIR\n");
        return 2;
    }
    g_outDir = QString::fromLocal8Bit(argv[1]);
    PrintingMessageBox boxes;
    MessageBox::Install(&boxes);
    QTemporaryDir home;
    // The temporary home must exist before QXSFTP_HOME points at it. QTemporaryDir removes it when
    // main returns.
    if (!home.isValid() || !QDir().mkpath(g_outDir) || !prepareHome(home)) {
        std::fprintf(stderr, "qxsftp_screenshots: cannot prepare %s\n", qPrintable(g_outDir));
        return 1;
    }
    // Set before Refresh and before CEnvMng is first used below, so the settings read and written
    // in this run are those of the temporary home.
    setenv("QXSFTP_HOME", home.path().toUtf8().constData(), 1);
    CQXDirMng::GetInstance().Refresh();
    QApplication::setWindowIcon(QIcon(QDir(QStringLiteral(QX_RESOURCES_DIR "/img")).filePath("AppIcon64.png")));

    {
        CEnvMng& env = CEnvMng::GetInstance();
        storeSession(env, u"Local demo", u"None", u"127.0.0.1", 2222, u"demo");
        storeSession(env, u"Web server", u"Production", u"www.example.com", 22, u"deploy");
        storeSession(env, u"Database", u"Production", u"db1.example.com", 22, u"backup");
        storeSession(env, u"Build machine", u"Staging", u"10.0.0.5", 2222, u"ci");
        // Makes the main dialog start on an entry of the Production group. SaveFile puts the
        // change on disk before the dialog is created.
        env.SetString(CEnvMng::kSessionIni, u"ETC", u"LASTUSEDSESSION", u"Production`0");
        env.SaveFile(CEnvMng::kSessionIni);
    }

    auto* main = new CQXSFTPClientDlg();
    // As the program wires it, so the link shows as it does there.
    auto* update = new CQXUpdateUi(main, main->GetVersionLink(), main->GetProgressBar());
    // The version check begins only through this callback. Later pictures drive the update UI
    // through its signals instead.
    main->SetVersionCheck([update]() { update->Start(); });
    shoot(main, QStringLiteral("main-dialog"));

    main->GetSelector()->OpenList();
    settle();
    // The list is a popup window of its own: picture the dialog with the list under it.
    {
        QWidget* popup = QApplication::activePopupWidget();
        // With no popup open the picture is the dialog alone. Otherwise the union of both frames
        // sizes the canvas, and each widget is rendered at its offset from the union's top-left
        // corner. The window colour fills any gap between them.
        const QRect all = popup ? main->frameGeometry().united(popup->frameGeometry()) : main->frameGeometry();
        QPixmap picture(all.size());
        picture.fill(main->palette().window().color());
        main->render(&picture, main->geometry().topLeft() - all.topLeft());
        if (popup)
            popup->render(&picture, popup->geometry().topLeft() - all.topLeft());
        const QString path = QDir(g_outDir).filePath(QStringLiteral("main-dialog-list.png"));
        if (picture.save(path))
            std::printf("%s\n", qPrintable(path));
        else
            ++g_failures;
        if (popup)
            popup->close();
    }

    // The dialogs are children of the main dialog: they go before it.
    {
    SessionInfo fresh;
    fresh.m_strSessionId = u"sfw_0000000000000000";
    // The second argument is false here and true for the dialog named modify below.
    CDlgSFTPSSNGen create(&fresh, false, main);
    shoot(&create, QStringLiteral("session-dialog-create"));
    create.hide();

    CEnvMng::GroupList groups;
    CEnvMng& env = CEnvMng::GetInstance();
    const auto sessions = env.ListSessions(groups);
    // at(1) is the second session in ListSessions' order and throws if fewer than two exist; four
    // were stored above. The path and key file are set only on this copy, not saved.
    SessionInfo stored = env.LoadSession(sessions.at(1).id);
    stored.m_strLastRemotePath = u"/var/www";
    stored.m_strKeyFile = u"/home/deploy/.ssh/id_ed25519";
    CDlgSFTPSSNGen modify(&stored, true, main);
    shoot(&modify, QStringLiteral("session-dialog-modify"));
    modify.hide();

    SessionInfo rejected = stored;
    rejected.m_bSavePassword = false;
    rejected.m_strPassword = QXString();
    CDlgLoginSFTP login(rejected, main);
    // A copy without a saved password and with m_bRetry set puts the login dialog in its retry
    // state.
    login.m_bRetry = true;
    shoot(&login, QStringLiteral("login-dialog"));
    login.hide();

    MessageBox::Box box;
    box.kind = MessageBox::Kind::Information;
    box.text = QStringLiteral("Session Aready Opend!!");
    box.buttons = QStringList{QStringLiteral("OK")};
    // Built directly rather than through MessageBox, so PrintingMessageBox neither sees nor counts
    // it. It is deleted after its picture.
    QMessageBox* message = QtMessageBox::Build(box, main);
    shoot(message, QStringLiteral("message-box"));
    delete message;
    }

    // The version check while it downloads, then its questions.
    {
    // What a running download shows, without a server: the link waits and the bar moves.
    QMetaObject::invokeMethod(&update->Check(), "busyChanged", Q_ARG(bool, true));
    // These emit the check's signals by name, as a running download would at 42 percent. No server
    // is contacted.
    QMetaObject::invokeMethod(&update->Check(), "downloadStarted");
    QMetaObject::invokeMethod(&update->Check(), "downloadProgress", Q_ARG(int, 42));
    shoot(main, QStringLiteral("main-dialog-update"));
    const struct {
        QString text;
        const char* name;
    } questions[] = {
        {ToQString(CQXVersionCheck::kMsgAskUpdate), "update-question"},
        {ToQString(QXString::Format(CQXUpdateUi::kFmtSavedOpen, u"/home/user/.cache/qxsftp/temp/qxsftp_0.2.0_amd64.deb")),
         "update-saved"},
    };
    // Each entry becomes a Yes/No question box, pictured under its name and deleted at once.
    for (const auto& question : questions) {
        MessageBox::Box box;
        box.kind = MessageBox::Kind::Question;
        box.text = question.text;
        box.buttons = QStringList{QStringLiteral("Yes"), QStringLiteral("No")};
        QMessageBox* message = QtMessageBox::Build(box, main);
        shoot(message, QString::fromLatin1(question.name));
        delete message;
    }
    // Stops the update UI before the session pictures and teardown.
    update->Stop();
    }

    g_failures += ShootSessionWindow(shoot, g_outDir);

    // Teardown order: shut down and delete the main dialog, free the resource manager, then
    // uninstall the handler. Uninstalling comes last because boxes is local to main and ends with
    // it.
    main->Shutdown(true);
    delete main;
    QXResMngr::DestroyInstance();
    MessageBox::Install(nullptr);
    return g_failures == 0 ? 0 : 1;
}
