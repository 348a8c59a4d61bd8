/*
 * Takes pictures of the session window against a local asyncssh test server. ShootSessionWindow
 * fills a temporary folder with sample remote and local files. It starts the server on a port the
 * server picks and reads that port from its first output line. It then opens a CSessionFrame with
 * a one-off scrambled password while PicturingMessageBox pictures and answers every box the frame
 * raises. It pictures the connecting state, the filled window, two faked transfer overlays and a
 * network question. Last, it checks that one box came up, stops the server and returns its failure
 * count.
 */
#include "SessionShots.h"

#include "app/CEnvMng.h"
#include "app/QXPasswordScrambler.h"
#include "controls/QXQtString.h"
#include "platform/QtMessageBox.h"
#include "session/CRemoteView.h"
#include "session/CSFrmToolBar.h"
#include "session/CSessionFrame.h"
#include "session/QXEngineCallThread.h"
#include "session/QXPopWndUpDown.h"
#include "session/QXTransferProgress.h"
#include "sftp/QXSFTPClient.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool WaitUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    // Polls done with up to 20 ms of event processing per round, so signals and socket reads keep
    // flowing. done is tried before the clock, so it runs at least once. The result is false once
    // limitMs has passed.
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // False if the file cannot be opened or fewer bytes than given were written. Empty data gives
    // an empty file and true.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Boxes of the session window: each is pictured, then the host-key question is answered
// "Accept once" and any other box with its escape button.
class PicturingMessageBox : public MessageBox {
public:
    explicit PicturingMessageBox(const std::function<void(QWidget*, const QString&)>& shoot) : m_shoot(shoot) {}

    int Choose(const Box& box) override
    {
        QMessageBox* message = QtMessageBox::Build(box, box.parent);
        // The host-key question is recognised only by having three buttons. Any three-button box
        // would be named and answered the same way.
        const bool hostKey = box.buttons.size() == 3;
        m_shoot(message, hostKey ? QStringLiteral("session-hostkey-question") : QStringLiteral("session-message"));
        delete message;
        // Counts every box, including boxes raised through ChooseLater, which calls this method.
        ++m_nShown;
        // Index 0 is the first button, which the class comment calls "Accept once".
        return hostKey ? 0 : EscapeIndex(box);
    }
    void ChooseLater(const Box& box, Reply reply) override
    {
        const int answer = Choose(box);
        if (reply)
            reply(answer);
    }
    int Shown() const { return m_nShown; }

private:
    std::function<void(QWidget*, const QString&)> m_shoot;
    int m_nShown = 0;
};

} // namespace

int ShootSessionWindow(const std::function<void(QWidget*, const QString&)>& shoot, const QString& outDir)
{
    QTemporaryDir files;
    const QDir root(files.path());
    // Every folder and file must be made. The first failure ends the chain, and the whole step
    // counts as one failure.
    if (!files.isValid() || !root.mkpath(QStringLiteral("remote/photos/2025")) ||
        !root.mkpath(QStringLiteral("remote/documents")) || !root.mkpath(QStringLiteral("remote/projects/website")) ||
        !root.mkpath(QStringLiteral("local/Music")) || !root.mkpath(QStringLiteral("local/Pictures")) ||
        !WriteFile(root.filePath(QStringLiteral("remote/README.txt")), "Files of the QXSFTP demo server.\n") ||
        !WriteFile(root.filePath(QStringLiteral("remote/documents/notes.txt")), "Shopping list\n") ||
        !WriteFile(root.filePath(QStringLiteral("remote/backup.tar.gz")), QByteArray(250000, 'x')) ||
        !WriteFile(root.filePath(QStringLiteral("local/todo.txt")), "- upload the photos\n") ||
        !WriteFile(root.filePath(QStringLiteral("local/report.pdf")), QByteArray(120000, 'x'))) {
        std::fprintf(stderr, "qxsftp_screenshots: cannot make the demo files\n");
        return 1;
    }

    // The current time in base 36 gives a password that differs between runs. The server gets it
    // as an argument, and the session gets it scrambled.
    const QByteArray password = QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36);
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QX_SOURCE_DIR "/tests/fixtures/asyncssh_server.py"), QStringLiteral("--root"),
                  root.filePath(QStringLiteral("remote")), QStringLiteral("--user"), QStringLiteral("demo"),
                  QStringLiteral("--password"), QString::fromLatin1(password), QStringLiteral("--port"),
                  QStringLiteral("0")});
    QList<QByteArray> ready;
    // Waits up to 10 s for the process to start and 30 s for a whole first line. The line "ready
    // 40123" splits into "ready" and "40123", and gives port 40123.
    if (server.waitForStarted(10000) && WaitUntil([&] { return server.canReadLine(); }, 30000))
        ready = server.readLine().trimmed().split(' ');
    // Anything else, including no line at all, is reported with the server's error output. The
    // process is then killed and reaped before one failure is returned.
    if (ready.size() < 2 || ready[0] != "ready") {
        std::fprintf(stderr, "qxsftp_screenshots: the demo server did not start: %s\n",
                     server.readAllStandardError().constData());
        server.kill();
        server.waitForFinished(5000);
        return 1;
    }
    const int port = ready[1].toInt();

    SessionInfo info;
    info.m_strSessionId = u"sfw_SCREENSHOTDEMO01";
    info.m_strName = u"Local demo";
    info.m_strHost = u"127.0.0.1";
    info.m_nPort = port;
    info.m_strUserId = u"demo";
    // Scrambled with a key derived from the fixed id above, the same way stored sessions are.
    info.m_strPassword = QXPasswordScrambler::Encrypt(QXPasswordScrambler::DeriveKey(info.m_strSessionId),
                                                      QXString(password.toStdString()));
    info.m_strLastRemotePath = u"/";
    // The local pane opens on the temporary local folder, so it lists only the two sample files.
    info.m_strLastLocalPath = FromQString(root.filePath(QStringLiteral("local")));

    int failures = 0;
    PicturingMessageBox boxes(shoot);
    // Installed before the frame exists, so the host-key question raised while connecting reaches
    // PicturingMessageBox.
    MessageBox::Install(&boxes);
    {
        auto* frame = new CSessionFrame(info, QStringLiteral("[Local demo][127.0.0.1:%1][demo]").arg(port),
                                        QXSFTPClient::GetInstance(), nullptr);
        // The frame is deleted by hand below, so close must not delete it too.
        frame->setAttribute(Qt::WA_DeleteOnClose, false);
        frame->resize(1000, 560);
        frame->show();
        frame->ConnectSession();
        // Only one round of events runs here, so the picture catches the frame while it connects.
        QApplication::processEvents();
        const QString connecting = QDir(outDir).filePath(QStringLiteral("session-connecting.png"));
        if (frame->grab().save(connecting))
            std::printf("%s\n", qPrintable(connecting));
        else
            ++failures;
        // The remote pane counts as filled once its model has rows. On timeout the frame's state
        // text is printed and a failure counted, but the window is still pictured.
        if (!WaitUntil([&] { return frame->RemotePane()->GetModel()->rowCount() > 0; }, 30000)) {
            std::fprintf(stderr, "qxsftp_screenshots: the session window did not list the demo server (%s)\n",
                         qPrintable(frame->TopStrip()->StateText()));
            ++failures;
        }
        shoot(frame, QStringLiteral("session-window"));

        // The progress overlay as a batch shows it halfway through a file, each way.
        const QXString local = FromQString(root.filePath(QStringLiteral("local")));
        QXPopWndUpDown* overlay = frame->TransferOverlay();
        // Faked progress with no transfer. Title's third argument is true here and false for the
        // download. The sizes put the upload at 54000 of 120000 bytes (45 percent) and the
        // download at 187500 of 250000 (75 percent).
        overlay->ShowProgress(QXTransferProgress::Make(QXTransferProgress::Title(info.m_strName, info.m_strHost, true),
                                                       3, 2, local + u"/report.pdf", u"/report.pdf", 120000, 54000));
        shoot(frame, QStringLiteral("session-upload"));
        overlay->ShowProgress(QXTransferProgress::Make(QXTransferProgress::Title(info.m_strName, info.m_strHost, false),
                                                       1, 1, u"/backup.tar.gz", local + u"/backup.tar.gz", 250000,
                                                       187500));
        shoot(frame, QStringLiteral("session-download"));
        overlay->HideProgress();

        MessageBox::Box question;
        question.kind = MessageBox::Kind::Question;
        question.text = QStringLiteral("\"127.0.0.1:%1\" Network error.\nCheck the network status and connection "
                                       "information.\nWould you like to try again?")
                            .arg(port);
        question.buttons = QStringList{QStringLiteral("Yes"), QStringLiteral("No")};
        // Built directly, so PicturingMessageBox does not see it and Shown() stays unchanged.
        QMessageBox* message = QtMessageBox::Build(question, frame);
        shoot(message, QStringLiteral("session-network-question"));
        delete message;

        frame->close();
        delete frame;
    }
    MessageBox::Install(nullptr);
    // Waits up to 30 s for the engine's call threads to retire before the box count is checked and
    // the server stopped.
    QXEngineCallThread::WaitRetired(std::chrono::seconds(30));
    // The run expects exactly one box, the host-key question. Zero boxes or more than one count as
    // a failure.
    if (boxes.Shown() != 1) {
        std::fprintf(stderr, "qxsftp_screenshots: the session window showed %d boxes, not the one host-key question\n",
                     boxes.Shown());
        ++failures;
    }
    // After its standard input is closed, the server gets 5 s to end. It is killed only if it has
    // not.
    server.closeWriteChannel();
    if (!server.waitForFinished(5000)) {
        server.kill();
        server.waitForFinished(5000);
    }
    return failures;
}
