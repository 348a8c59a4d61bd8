// The window thread's responsiveness while a session window connects to a server that
// takes the TCP connection and never answers (a listening socket nobody accepts on):
// the longest gap between the ticks of a 10 ms timer on the GUI thread, for the session
// window (connect on its call thread) and, for comparison, for a connect called on the
// GUI thread itself.
#include "session/CSessionFrame.h"
#include "session/CSFrmToolBar.h"
#include "session/QXEngineCallThread.h"
#include "sftp/QXSFTPClient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// A socket that listens on 127.0.0.1 and never accepts: connects complete, nothing is said.
int SilentListener(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    port = ntohs(addr.sin_port);
    return fd;
}

struct Gaps {
    qint64 longest = 0;
    qint64 total = 0;
    int ticks = 0;
};

// Runs the event loop with a 10 ms timer until `done`, measuring the gaps between ticks.
Gaps Measure(const std::function<void()>& start, const std::function<bool()>& done, int limitMs)
{
    Gaps gaps;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        gaps.longest = std::max(gaps.longest, now - last);
        last = now;
        ++gaps.ticks;
    });
    timer.start(10);
    QTimer::singleShot(0, start);
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    gaps.longest = std::max(gaps.longest, clock.elapsed() - last);
    gaps.total = clock.elapsed();
    return gaps;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int waitMs = argc > 1 ? std::atoi(argv[1]) : 3000;
    int port = 0;
    const int listener = SilentListener(port);
    if (listener < 0) {
        std::perror("listen");
        return 1;
    }
    QXSFTPSettings settings;
    settings.connectTimeoutMs = waitMs;
    settings.userKnownHostsFile = QXString("/nonexistent/known_hosts");
    settings.ownKnownHostsFile = QXString("/nonexistent/qx/known_hosts");
    QXSFTPClient client(settings);

    SessionInfo info;
    info.m_strSessionId = u"sfw_BENCH00000000000";
    info.m_strHost = u"127.0.0.1";
    info.m_nPort = port;
    auto* frame = new CSessionFrame(info, QStringLiteral("bench"), client, nullptr);
    frame->resize(900, 500);
    frame->show();
    const Gaps window = Measure([frame] { frame->ConnectSession(); },
                                [frame] { return frame->TopStrip()->StateText() == QStringLiteral("Not connected"); },
                                waitMs * 4);
    frame->close();
    QXEngineCallThread::WaitRetired(std::chrono::milliseconds(waitMs * 4));

    bool called = false;
    const Gaps blocking = Measure(
        [&] {
            client.connectSession(u"sfw_BENCH00000000001", u"127.0.0.1", port, nullptr);
            called = true;
        },
        [&] { return called; }, waitMs * 4);
    client.disconnectSession(u"sfw_BENCH00000000001");
    ::close(listener);

    std::printf("server that never answers, connect limit %d ms\n", waitMs);
    std::printf("session window (connect on its call thread): %.1f s until \"Not connected\", %d ticks of 10 ms, "
                "longest gap %lld ms\n",
                window.total / 1000.0, window.ticks, static_cast<long long>(window.longest));
    std::printf("connect called on the GUI thread:            %.1f s, %d ticks, longest gap %lld ms\n",
                blocking.total / 1000.0, blocking.ticks, static_cast<long long>(blocking.longest));
    return window.longest < 100 ? 0 : 1;
}
