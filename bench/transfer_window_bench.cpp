// The session window's transfers against qxsftp-cli and OpenSSH's sftp, in one run against
// the OpenSSH test server on 127.0.0.1: a big file up and down, and a tree of 2,000 files of
// 4 KiB in 20 folders up and down. The window is driven offscreen through its controller's
// request entry (the panes' path); the CLI and sftp run put / get and put -r / get -r.
// Prints the times, the window's ratio to the CLI (target <= 1.05), and the longest gap
// of a 10 ms timer on the window's thread during the big file (target < 100 ms).
// Usage: qx_transfer_window_bench [SIZE_MIB] [ROUNDS]   (as root: the OpenSSH test server needs it)
#include "ScriptedMessageBox.h"
#include "app/QXPasswordScrambler.h"
#include "controls/QXResMngr.h"
#include "session/CLocalView.h"
#include "session/CRemoteView.h"
#include "session/CSessionController.h"
#include "session/CSessionFrame.h"
#include "session/CSessionTransfers.h"
#include "session/QXEngineCallThread.h"
#include "sftp/QXSFTPClient.h"
#include "tests/fixtures/SshdServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 20 folders of 100 files of 4,096 bytes: the 2,000-file tree.
constexpr int kTreeDirs = 20;
constexpr int kTreeFiles = 100;

// There is no spin: each pass blocks until an event arrives, and the window's 10 ms timer wakes
// it, so the limit is checked at least that often.
bool RunUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        // Waits for the next event (the 10 ms timer ticks): a spinning loop would take the
        // engine's and the server's processor time and slow what is measured.
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Seed 42 gives the same bytes on every run. The block is 131,072 words of 8 bytes, 1,048,576
// bytes, so big.bin is sizeMiB MiB. For the tree only the first 512 words (4,096 bytes) are
// redrawn for each file, so every file differs. Tree writes are not checked.
bool MakeData(const fs::path& local, size_t sizeMiB)
{
    std::mt19937_64 gen(42);
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    {
        std::ofstream big(local / "big.bin", std::ios::binary);
        for (size_t i = 0; i < sizeMiB && big; ++i) {
            for (uint64_t& v : block)
                v = gen();
            big.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
        if (!big)
            return false;
    }
    for (int d = 0; d < kTreeDirs; ++d) {
        const fs::path dir = local / "tree" / ("d" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < kTreeFiles; ++f) {
            for (size_t i = 0; i < 512; ++i)
                block[i] = gen();
            std::ofstream(dir / ("f" + std::to_string(f)), std::ios::binary)
                .write(reinterpret_cast<const char*>(block.data()), 4096);
        }
    }
    return true;
}

// Returns the run time in seconds, or -1 when the tool takes over 30 minutes (1,800,000 ms),
// crashes or exits nonzero, after printing its error output.
double RunProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    // Each tool starts with the previous one's data on disk, not still being written back.
    ::sync();
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(1800000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return -1;
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

bool WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

// Builds the request body: one entry with isfile 1 or 0, the full path and its last component,
// e.g. {"list":[{"isfile":1,"path":"/tmp/a/big.bin","name":"big.bin"}],"frontqueue":true}.
std::string Selection(bool isFile, const fs::path& path)
{
    return std::string("{\"list\":[{\"isfile\":") + (isFile ? "1" : "0") + ",\"path\":\"" + path.string() +
           "\",\"name\":\"" + path.filename().string() + "\"}],\"frontqueue\":true}";
}

// The four-iterator std::equal also compares lengths, so files of equal bytes but different sizes
// differ.
bool SameFiles(const fs::path& a, const fs::path& b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
}

// The element at size / 2 of a sorted copy, the upper middle for an even count; 0 when empty.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The big file is 1,024 MiB by default.
    const size_t sizeMiB = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    qxtest::SshdServer& sshd = qxtest::SshdServer::Shared();
    if (!sshd.ok()) {
        std::fprintf(stderr, "the OpenSSH test server did not start: %s\n", sshd.error().c_str());
        return 1;
    }
    QXResMngr::GetInstance().LoadColorTable();
    QTemporaryDir state;
    const fs::path local = state.path().toStdString();
    const fs::path remote = sshd.NewScratchDir();
    if (remote.empty() || !MakeData(local, sizeMiB)) {
        std::fprintf(stderr, "cannot make the data\n");
        return 1;
    }
    const std::string key = (local / "client_key").string();
    const std::string pub = qxtest::SshdServer::MakeUserKey(key, "ed25519", "", "bench");
    if (pub.empty() || !sshd.AuthorizeKey(pub)) {
        std::fprintf(stderr, "cannot authorize a key for sftp\n");
        return 1;
    }

    // The window.
    ScriptedMessageBox boxes;
    // Every box offering "Accept once" (the host key) gets that button; any other is answered
    // "OK". The window lambda below counts more than one shown box as a failed transfer.
    boxes.SetAnswerFunction([](const ScriptedMessageBox::Shown& s) {
        return s.buttons.contains(QStringLiteral("Accept once")) ? QStringLiteral("Accept once") : QStringLiteral("OK");
    });
    QXSFTPSettings settings;
    settings.userKnownHostsFile = QXString((local / "user_known_hosts").string());
    settings.ownKnownHostsFile = QXString((local / "own_known_hosts").string());
    QXSFTPClient client(settings);
    SessionInfo info;
    info.m_strSessionId = u"sfw_TRANSFERBENCH001";
    info.m_strName = u"bench";
    info.m_strHost = QXString(sshd.host());
    info.m_nPort = sshd.port();
    info.m_strUserId = QXString(sshd.user());
    // The session holds only the scrambled password, keyed on the session identifier, as the
    // stored sessions do.
    info.m_strPassword =
        QXPasswordScrambler::Encrypt(QXPasswordScrambler::DeriveKey(info.m_strSessionId), QXString(sshd.password()));
    info.m_strLastRemotePath = QXString(remote.string());
    info.m_strLastLocalPath = QXString(local.string());
    auto* frame = new CSessionFrame(info, QStringLiteral("bench"), client, nullptr);
    // Keeps close() from deleting the frame, which is deleted by hand at the end.
    frame->setAttribute(Qt::WA_DeleteOnClose, false);
    frame->resize(1000, 600);
    frame->show();
    frame->ConnectSession();
    // Logged in is not enough: the remote pane (index 1) must also show the starting remote folder
    // before any transfer is requested.
    if (!RunUntil([&] { return frame->Controller().IsLoggedIn(); }, 30000) ||
        !RunUntil([&] { return frame->GetPanePath(1) == QXString(remote.string()); }, 30000)) {
        std::fprintf(stderr, "the window did not log in\n");
        return 1;
    }
    // The longest time the window's thread kept a 10 ms timer waiting.
    QElapsedTimer tick;
    qint64 longestGap = 0;
    bool watching = false;
    QTimer timer;
    timer.setInterval(10);
    // Each tick records the time since the previous tick, but only while watching is set; tick is
    // restarted when a watched transfer starts, so idle time before it does not count.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (watching)
            longestGap = std::max(longestGap, tick.elapsed());
        tick.restart();
    });
    timer.start();
    tick.start();
    // Sends one transfer request to the frame, the way the panes send it, and waits until the
    // finished-batch count has grown and nothing is running. Returns seconds, or -1 when it takes
    // over 30 minutes or more than one box has been shown.
    auto window = [&](const char16_t* type, bool isFile, const fs::path& path, bool watch) -> double {
        CSessionTransfers& t = frame->Transfers();
        const size_t before = t.BatchesEnded();
        const std::string json = Selection(isFile, path);
        ::sync();
        QElapsedTimer clock;
        clock.start();
        watching = watch;
        tick.restart();
        frame->OnRequest(type, u"", &json);
        const bool done = RunUntil([&] { return t.BatchesEnded() > before && !t.IsRunning(); }, 1800000);
        watching = false;
        if (!done || boxes.GetShown().size() > 1) {
            std::fprintf(stderr, "the window's transfer did not end well (%zu boxes)\n", boxes.GetShown().size());
            return -1;
        }
        return static_cast<double>(clock.nsecsElapsed()) / 1e9;
    };

    // The CLI: one command a line over one connection (the tree with put -r / get -r, four
    // files at once); sftp: its own recursion.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The CLI takes the password from the environment; HOME points at the temporary folder so it
    // does not use the real home's files.
    env.insert(QStringLiteral("QXSFTP_PASSWORD"), QString::fromStdString(sshd.password()));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(local.string()));
    const QStringList cliArgs = {QStringLiteral("-q"), QStringLiteral("--accept-new-hostkey"), QStringLiteral("-P"),
                                 QString::number(sshd.port()), QStringLiteral("-l"), QString::fromStdString(sshd.user())};
    // Each call rewrites cli.batch and runs the CLI once with it against the test server, in quiet
    // mode, accepting a new host key.
    auto cli = [&](const std::string& batch) {
        const fs::path file = local / "cli.batch";
        WriteText(file, batch);
        return RunProcess(QStringLiteral(QX_CLI_PATH), cliArgs + QStringList{QStringLiteral("-b"), QString::fromStdString(file.string()),
                                                                           QString::fromStdString(sshd.host())},
                          env);
    };
    auto sftp = [&](const std::string& batch) {
        const fs::path file = local / "sftp.batch";
        WriteText(file, batch);
        return RunProcess(QStringLiteral("sftp"),
                          {QStringLiteral("-q"), QStringLiteral("-i"), QString::fromStdString(key), QStringLiteral("-P"),
                           QString::number(sshd.port()), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                           QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
                           QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-b"),
                           QString::fromStdString(file.string()), QString::fromStdString(sshd.user() + "@" + sshd.host())},
                          env);
    };

    struct Row {
        const char* what;
        std::vector<double> window = {}, cli = {}, sftp = {};
    };
    // Rows are indexed in this order below: big file up, big file down, tree up, tree down.
    std::vector<Row> rows = {{"big file up"}, {"big file down"}, {"tree up"}, {"tree down"}};
    std::vector<qint64> gaps;
    for (int r = 0; r < rounds; ++r) {
        // Each round has its own folders for the window (w), the CLI (c) and sftp (s), on both
        // sides, so each tool's results are checked apart from the others'.
        const fs::path rw = remote / ("w" + std::to_string(r)), rc = remote / ("c" + std::to_string(r)),
                       rs = remote / ("s" + std::to_string(r));
        const fs::path lw = local / ("w" + std::to_string(r)), lc = local / ("c" + std::to_string(r)),
                       ls = local / ("s" + std::to_string(r));
        for (const fs::path& p : {rw, rc, rs}) {
            fs::create_directories(p);
            sshd.GiveToUser(p.string());
        }
        for (const fs::path& p : {lw, lc, ls})
            fs::create_directories(p);

        // Uploads go into the remote pane's folder, downloads into the local pane's.
        frame->RemotePane()->OnSelectDirectory(QXString(rw.string()));
        frame->LocalPane()->OnSelectDirectory(QXString(lw.string()));
        RunUntil([&] { return frame->GetPanePath(1) == QXString(rw.string()) && frame->GetPanePath(0) == QXString(lw.string()); }, 30000);

        // Reset before each big-file transfer; only those are watched, and each adds one figure to
        // gaps.
        longestGap = 0;
        rows[0].window.push_back(window(u"upload", true, local / "big.bin", true));
        gaps.push_back(longestGap);
        rows[0].cli.push_back(cli("put " + (local / "big.bin").string() + " " + (rc / "big.bin").string() + "\n"));
        rows[0].sftp.push_back(sftp("put " + (local / "big.bin").string() + " " + (rs / "big.bin").string() + "\n"));
        longestGap = 0;
        // Each tool downloads the copy it uploaded itself in this round.
        rows[1].window.push_back(window(u"download", true, rw / "big.bin", true));
        gaps.push_back(longestGap);
        rows[1].cli.push_back(cli("get " + (rc / "big.bin").string() + " " + (lc / "big.bin").string() + "\n"));
        rows[1].sftp.push_back(sftp("get " + (rs / "big.bin").string() + " " + (ls / "big.bin").string() + "\n"));
        rows[2].window.push_back(window(u"upload", false, local / "tree", false));
        rows[2].cli.push_back(cli("put -r " + (local / "tree").string() + " " + (rc / "tree").string() + "\n"));
        rows[2].sftp.push_back(sftp("put -r " + (local / "tree").string() + " " + (rs / "tree").string() + "\n"));
        rows[3].window.push_back(window(u"download", false, rw / "tree", false));
        rows[3].cli.push_back(cli("get -r " + (rc / "tree").string() + " " + (lc / "tree").string() + "\n"));
        rows[3].sftp.push_back(sftp("get -r " + (rs / "tree").string() + " " + (ls / "tree").string() + "\n"));

        // The server runs on this machine, so the remote copies are read straight from disk and
        // compared with the original.
        for (const fs::path& got : {rw / "big.bin", rc / "big.bin", rs / "big.bin", lw / "big.bin", lc / "big.bin", ls / "big.bin"}) {
            if (!SameFiles(got, local / "big.bin")) {
                std::fprintf(stderr, "%s differs from what was sent\n", got.c_str());
                return 1;
            }
        }
        for (const fs::path& got : {rw / "tree", rc / "tree", rs / "tree", lw / "tree", lc / "tree", ls / "tree"}) {
            for (int d = 0; d < kTreeDirs; ++d)
                for (int f = 0; f < kTreeFiles; ++f) {
                    const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(f);
                    if (!SameFiles(got / name, local / "tree" / name)) {
                        std::fprintf(stderr, "%s differs from what was sent\n", (got / name).c_str());
                        return 1;
                    }
                }
        }
        // The round's six copies of the big file and trees are removed before the next round.
        fs::remove_all(lw);
        fs::remove_all(lc);
        fs::remove_all(ls);
        fs::remove_all(rw);
        fs::remove_all(rc);
        fs::remove_all(rs);
    }

    std::printf("server: OpenSSH sshd internal-sftp on 127.0.0.1; big file %zu MiB; tree %d files of 4 KiB in %d "
                "folders; median of %d round(s); seconds (ratio = window / other, target window/cli <= 1.05)\n",
                sizeMiB, kTreeDirs * kTreeFiles, kTreeDirs, rounds);
    bool failed = false;
    for (const Row& row : rows) {
        // A negative median, from failed runs, marks the bench as failed; the ratios are the
        // window's time over the CLI's and over sftp's.
        const double w = Median(row.window), c = Median(row.cli), s = Median(row.sftp);
        failed = failed || w < 0 || c < 0 || s < 0;
        std::printf("  %-14s window %7.2f | qxsftp-cli %7.2f (%.2f) | sftp %7.2f (%.2f)\n", row.what, w, c, w / c, s, w / s);
    }
    // The largest gap over every watched big-file transfer of every round.
    std::printf("longest gap of a 10 ms timer on the window's thread during the big file: %lld ms (target < 100)\n",
                static_cast<long long>(*std::max_element(gaps.begin(), gaps.end())));
    frame->close();
    delete frame;
    // Waits up to 60 s on QXEngineCallThread::WaitRetired before the program ends.
    QXEngineCallThread::WaitRetired(std::chrono::seconds(60));
    return failed ? 1 : 0;
}
