// How long a file pane takes from the request to a filled, painted list of a folder of
// N entries (default 100,000): the local pane (listing on the spot) and the remote pane
// (engine listing over OpenSSH on 127.0.0.1, event handed to the pane as the controller
// does); the memory the list model holds; and OpenSSH's `sftp` listing the same folder
// with `ls -l` in the same run.
// Usage: qx_panes_bench [ENTRIES] [ROUNDS]   (as root: the OpenSSH test server needs it)
#include "app/SessionInfo.h"
#include "common/CQXDirMng.h"
#include "common/CQXFileMng.h"
#include "controls/QXResMngr.h"
#include "session/CLocalView.h"
#include "session/CRemoteView.h"
#include "session/IQXPaneHost.h"
#include "session/QXEngineEvent.h"
#include "session/QXSFTPEventProxy.h"
#include "sftp/QXSFTPClient.h"
#include "tests/fixtures/SshdServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A pane host that drops every routed request and has no frame information, so the panes can run
// without a session window.
struct NoHost : IQXPaneHost {
    void RouteRequest(int, const QXString&, const QXString&, const std::string*) override {}
    QXString GetFrameInfo(const QXString&) const override { return QXString(); }
};

// Takes the engine's events on the GUI thread, as the session window does (they come
// through the window's own proxy): the host key is accepted, a listing goes to the pane.
class EventTarget : public QObject {
public:
    EventTarget(QXSFTPClient& client, const QXString& name) : m_client(client), m_name(name) {}

    // Non-engine events go to QObject. Command 0 with status 8 gets the host key accepted once;
    // work event 255 of command 0 or 1 sets m_nConnect or m_nLogin to 1 on status 0 and to -1
    // otherwise; a command 2 listing with work event 1 and status 0 goes to the pane once m_pPane
    // is set.
    bool event(QEvent* e) override
    {
        if (e->type() != QXEngineEvent::EventType())
            return QObject::event(e);
        auto* ev = static_cast<QXEngineEvent*>(e);
        if (ev->m_ucCmd == 0 && ev->m_ucStatus == 8)
            m_client.answerHostKey(m_name, QXHostKeyAnswer::AcceptOnce);
        else if (ev->m_ucCmd == 0 && ev->m_ucWorkEvt == 255)
            m_nConnect = ev->m_ucStatus == 0 ? 1 : -1;
        else if (ev->m_ucCmd == 1 && ev->m_ucWorkEvt == 255)
            m_nLogin = ev->m_ucStatus == 0 ? 1 : -1;
        else if (ev->m_ucCmd == 2 && ev->m_ucWorkEvt == 1 && ev->m_ucStatus == 0 && m_pPane) {
            // Started just before the pane takes the listing, so at the end of a round its elapsed
            // time covers the pane's handling and the repaint; main subtracts that from the
            // round's total to get the engine's share.
            m_arrived.start();
            m_pPane->OnRequest(QXString(u"disppath"), QXString(), &ev->m_sJson);
            ++m_nDelivered;
        }
        // Every engine event is taken as handled, also those no branch matched.
        return true;
    }

    QXSFTPClient& m_client;
    QXString m_name;
    // Stays null until main has logged in, so listings before that are dropped.
    CRemoteView* m_pPane = nullptr;
    int m_nConnect = 0;
    int m_nLogin = 0;
    // Counts the listings handed to the pane; main waits for it to grow after each request.
    int m_nDelivered = 0;
    QElapsedTimer m_arrived; // started when the last listing reached the GUI thread
};

struct Figure {
    double best = 0;
    double median = 0;
};

// Sorts a copy; best is the smallest value, median the element at size / 2, which for an even
// count is the upper of the two middle ones (index 2 of 4). ms must not be empty.
Figure summarize(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

// Makes count empty files whose suffix follows i % 3 (i = 7 gives "file-000007.jpg"), then 20
// folders folder-0 to folder-19, so a listing has count + 20 rows. O_TRUNC empties a file left
// from earlier; the mkdir results are not checked.
bool makeFiles(const std::string& dir, int count)
{
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/file-%06d.%s", i, i % 3 == 0 ? "txt" : (i % 3 == 1 ? "jpg" : "tar.gz"));
        const int fd = ::open((dir + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    for (int i = 0; i < 20; ++i)
        QDir(QString::fromStdString(dir)).mkdir(QStringLiteral("folder-%1").arg(i));
    return true;
}

// Waits (bounded) until the condition holds, handling events meanwhile.
bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    // The limit is checked before each wait, so a finished condition is only noticed after events
    // have been handled and the loop waits for events instead of spinning.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Runs OpenSSH's sftp on a batch file with the given key, no host-key check and output discarded.
// Returns the wall time in milliseconds from start to exit, which includes starting the process,
// connecting and logging in, or -1 when it has not finished in 120 s or exits with a nonzero code.
double runSftp(const qxtest::SshdServer& sshd, const std::string& key, const std::string& batch)
{
    QProcess sftp;
    sftp.setStandardOutputFile(QProcess::nullDevice());
    sftp.setProcessChannelMode(QProcess::SeparateChannels);
    const QStringList args = {QStringLiteral("-q"), QStringLiteral("-i"), QString::fromStdString(key),
                              QStringLiteral("-P"), QString::number(sshd.port()),
                              QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                              QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
                              QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"),
                              QStringLiteral("-b"), QString::fromStdString(batch),
                              QString::fromStdString(sshd.user() + "@" + sshd.host())};
    QElapsedTimer t;
    t.start();
    sftp.start(QStringLiteral("sftp"), args);
    if (!sftp.waitForFinished(120000) || sftp.exitCode() != 0) {
        std::fprintf(stderr, "sftp failed: %s\n", sftp.readAllStandardError().constData());
        return -1;
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    // The last argument 0 keeps a platform already set in the environment; otherwise no display is
    // needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    // ROUNDS below 1 or not a number becomes 1; ENTRIES is taken as given.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QApplication app(argc, argv);
    // The program's colours and images from the source tree.
    QTemporaryDir home;
    // A temporary program home whose config and res/img are links into the source tree's
    // resources, so the panes find their colours and images without an installed program.
    const QString source = QStringLiteral(QX_SOURCE_DIR "/resources");
    if (!home.isValid() || !QDir(home.path()).mkdir(QStringLiteral("res"))
        || !QFile::link(source + QStringLiteral("/config"), home.path() + QStringLiteral("/config"))
        || !QFile::link(source + QStringLiteral("/img"), home.path() + QStringLiteral("/res/img"))) {
        std::fprintf(stderr, "cannot prepare a program home\n");
        return 1;
    }
    // Set before CQXDirMng is refreshed and the colour table loaded, so both look at the temporary
    // home.
    setenv("QXSFTP_HOME", home.path().toUtf8().constData(), 1);
    CQXDirMng::GetInstance().Refresh();
    QXResMngr::GetInstance().LoadColorTable();

    std::printf("machine: %ld cores; %d entries (+20 folders) a folder; %d rounds; Qt platform %s\n",
                sysconf(_SC_NPROCESSORS_ONLN), entries, rounds, qPrintable(QGuiApplication::platformName()));
    NoHost host;
    SessionInfo info;

    // Local pane.
    QTemporaryDir local;
    if (!local.isValid() || !makeFiles(local.path().toStdString(), entries)) {
        std::fprintf(stderr, "cannot make the local folder\n");
        return 1;
    }
    {
        // Scoped so the local pane is gone before the remote measurement starts.
        CLocalView pane;
        pane.resize(900, 700);
        pane.show();
        pane.SetSession(&host, &info);
        std::vector<double> ms;
        for (int r = 0; r < rounds; ++r) {
            // Each round first shows "/", so the timed call is a change to the test folder and not
            // a repeat of the one on screen.
            pane.ListFolder(QStringLiteral("/"));
            QElapsedTimer t;
            t.start();
            if (!pane.ListFolder(local.path()))
                return 1;
            // repaint paints at once rather than scheduling it, so the painting falls inside the
            // timed span.
            pane.GetView()->viewport()->repaint();
            ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
        const Figure f = summarize(ms);
        std::printf("local pane, request to painted list (%d rows): best %.1f ms, median %.1f ms\n",
                    pane.GetModel()->rowCount(), f.best, f.median);
        // The share of the listing itself, measured alone.
        std::vector<double> listMs;
        // The same folder listed by OpenDir with no pane, to show how much of the pane's time the
        // listing takes.
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer t;
            t.start();
            rapidjson::Document doc;
            CQXFileMng::GetInstance().OpenDir(QXString(local.path().toStdString()), doc, false);
            listMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
        const Figure l = summarize(listMs);
        std::printf("  of which CQXFileMng::OpenDir alone: best %.1f ms, median %.1f ms\n", l.best, l.median);
        // Per-row bytes divide by rowCount, which includes the 20 folders.
        std::printf("local pane, list model memory: %.1f MiB (%.0f bytes a row)\n",
                    static_cast<double>(pane.GetModel()->MemoryBytes()) / 1048576.0,
                    static_cast<double>(pane.GetModel()->MemoryBytes()) / pane.GetModel()->rowCount());
    }

    // Remote pane over the OpenSSH test server.
    qxtest::SshdServer& sshd = qxtest::SshdServer::Shared();
    if (!sshd.ok()) {
        std::fprintf(stderr, "OpenSSH test server unavailable: %s\n", sshd.error().c_str());
        return 1;
    }
    // A fresh folder on the test server, handed to the server's user so that the login below can
    // list it.
    const std::string remote = sshd.NewScratchDir() + "/many";
    if (!QDir().mkpath(QString::fromStdString(remote)) || !makeFiles(remote, entries) || !sshd.GiveToUser(remote)) {
        std::fprintf(stderr, "cannot make the remote folder\n");
        return 1;
    }
    QTemporaryDir state;
    QXSFTPSettings settings;
    // Both known-hosts files live in the temporary state folder, so accepting the test server's
    // key writes nothing elsewhere.
    settings.userKnownHostsFile = QXString(state.path().toStdString() + "/user_known_hosts");
    settings.ownKnownHostsFile = QXString(state.path().toStdString() + "/known_hosts");
    QXSFTPClient client(settings);
    const QXString name(u"bench");
    EventTarget target(client, name);
    QXSFTPEventProxy proxy(&target);
    CRemoteView pane;
    // connectSession reports through the proxy; the wait ends when target sees the connect result,
    // and a negative result stops the bench.
    client.connectSession(name, QXString(sshd.host()), sshd.port(), &proxy);
    if (!runUntil([&] { return target.m_nConnect != 0; }, 30000) || target.m_nConnect < 0) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }
    client.loginSession(name, QXString(sshd.user()), QXString(sshd.password()));
    if (!runUntil([&] { return target.m_nLogin != 0; }, 30000) || target.m_nLogin < 0) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    // The pane is attached only after login, so nothing earlier reaches it.
    target.m_pPane = &pane;
    // A reference, so the lambdas below read the counter as it changes.
    int& delivered = target.m_nDelivered;
    info.m_strSessionId = name;
    pane.SetSession(&host, &info, &client);
    pane.resize(900, 700);
    pane.show();
    {
        std::vector<double> ms, engineMs;
        for (int r = 0; r < rounds; ++r) {
            // As with the local pane, "/" is shown first and its listing awaited, so the timed
            // request is a real change of folder.
            const int before = delivered;
            pane.OnSelectDirectory(QXString(u"/"));
            if (!runUntil([&] { return delivered > before; }, 60000))
                return 1;
            const int shown = delivered;
            QElapsedTimer t;
            t.start();
            pane.OnSelectDirectory(QXString(remote));
            // The round fails when the listing does not arrive within 60 s or the model has fewer
            // rows than files were made (it should also hold the 20 folders).
            if (!runUntil([&] { return delivered > shown; }, 60000) || pane.GetModel()->rowCount() < entries) {
                std::fprintf(stderr, "the remote listing did not arrive\n");
                return 1;
            }
            pane.GetView()->viewport()->repaint();
            const double total = static_cast<double>(t.nsecsElapsed()) / 1e6;
            ms.push_back(total);
            // The engine's share: the total minus the time since the listing reached the GUI
            // thread, that is, request to event.
            engineMs.push_back(total - static_cast<double>(target.m_arrived.nsecsElapsed()) / 1e6);
        }
        const Figure f = summarize(ms);
        const Figure e = summarize(engineMs);
        std::printf("remote pane, request to painted list (%d rows): best %.1f ms, median %.1f ms\n",
                    pane.GetModel()->rowCount(), f.best, f.median);
        std::printf("  of which the engine (request to the event on the GUI thread): best %.1f ms, median %.1f ms\n",
                    e.best, e.median);
        std::printf("remote pane, list model memory: %.1f MiB (%.0f bytes a row)\n",
                    static_cast<double>(pane.GetModel()->MemoryBytes()) / 1048576.0,
                    static_cast<double>(pane.GetModel()->MemoryBytes()) / pane.GetModel()->rowCount());
    }
    // The session is closed before the proxy is detached.
    client.disconnectSession(name);
    proxy.Detach();

    // OpenSSH's client on the same folder: a whole run (connect, log in, list, quit), and
    // the same run without the listing, so the listing's own share can be read off.
    const std::string key = state.path().toStdString() + "/client_key";
    // MakeUserKey writes the key pair and returns the public key text; an empty result is taken as
    // failure. sftp logs in with this key rather than the password.
    const std::string pub = qxtest::SshdServer::MakeUserKey(key, "ed25519", "", "bench");
    if (pub.empty() || !sshd.AuthorizeKey(pub)) {
        std::fprintf(stderr, "cannot authorize a key for sftp\n");
        return 1;
    }
    const std::string lsBatch = state.path().toStdString() + "/ls.batch";
    const std::string pwdBatch = state.path().toStdString() + "/pwd.batch";
    {
        QFile f(QString::fromStdString(lsBatch));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        // One listing of the test folder; the pwd batch below is the same run without it.
        f.write(QByteArray("ls -l ") + QByteArray::fromStdString(remote) + "\n");
    }
    {
        QFile f(QString::fromStdString(pwdBatch));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("pwd\n");
    }
    std::vector<double> lsMs, pwdMs;
    // ls and pwd runs alternate within each round, so both see the same conditions.
    for (int r = 0; r < rounds; ++r) {
        const double ls = runSftp(sshd, key, lsBatch);
        const double pwd = runSftp(sshd, key, pwdBatch);
        if (ls < 0 || pwd < 0)
            return 1;
        lsMs.push_back(ls);
        pwdMs.push_back(pwd);
    }
    const Figure ls = summarize(lsMs);
    const Figure pwd = summarize(pwdMs);
    std::printf("OpenSSH sftp, whole run of `ls -l` of that folder: best %.1f ms, median %.1f ms\n", ls.best, ls.median);
    std::printf("OpenSSH sftp, whole run of `pwd` (connect, log in, quit): best %.1f ms, median %.1f ms\n", pwd.best,
                pwd.median);
    // A difference of medians, not a per-round figure; with noise it can come out negative.
    std::printf("OpenSSH sftp, the listing's share (median difference): %.1f ms\n", ls.median - pwd.median);
    // The resource manager is torn down explicitly before leaving main.
    QXResMngr::DestroyInstance();
    return 0;
}
