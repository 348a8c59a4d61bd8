// The version check against the fake update server of tests/http/http_test_server.py,
// over HTTPS with the test CA. Each scenario is a folder of scripted answers and files.
#include "HttpTestServer.h"
#include "UpdateScenario.h"
#include "app/CEnvMng.h"
#include "app/CQXVersionCheck.h"
#include "common/CQXDirMng.h"
#include "common/CQXWinUtilFunc.h"
#include "controls/QXQtString.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "TestExitCode.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The single server of this program. main sets it before RUN_ALL_TESTS and clears it afterwards,
// and every fixture and scenario reads it.
HttpTestServer* g_server = nullptr;
// Upper bound for waits in milliseconds, here 60 s.
constexpr int kOutcomeLimitMs = 60000;

// A scenario of the one server of this program.
class Scenario : public UpdateScenario {
public:
    explicit Scenario(const QString& name) : UpdateScenario(*g_server, name) {}
};

// Thin forwarders to UpdateScenario's helpers, so the tests below can call them unqualified.
QByteArray Payload(int size, int seed)
{
    return UpdateScenario::Payload(size, seed);
}

QString Sha256(const QByteArray& data)
{
    return UpdateScenario::Sha256(data);
}

QByteArray LocationReply(const QString& fileUrl, const QString& sha256 = QString())
{
    return UpdateScenario::LocationReply(fileUrl, sha256);
}

// The version reply that makes the check offer the update: an "ask" event follows it in every test
// here.
const QByteArray& kUpdate = UpdateScenario::kUpdate;

// Everything the check tells its user, in order; answers the update question as told.
class Recorder : public QObject {
public:
    // An empty m_answer leaves the update question unanswered. A value answers it with Yes (true)
    // or No (false).
    Recorder(CQXVersionCheck& check, std::optional<bool> answer) : m_check(check), m_answer(answer)
    {
        // Events are stored as short strings in arrival order, so tests can assert order, for
        // example that "idle" comes before "info" or "warning".
        connect(&check, &CQXVersionCheck::busyChanged, this,
                [this](bool busy) { m_events.push_back(busy ? "busy" : "idle"); });
        connect(&check, &CQXVersionCheck::information, this, [this](const QString& text) {
            m_events.push_back("info");
            m_messages.push_back(text);
        });
        connect(&check, &CQXVersionCheck::warning, this, [this](const QString& text) {
            m_events.push_back("warning");
            m_messages.push_back(text);
        });
        connect(&check, &CQXVersionCheck::updateOffered, this, [this](const QString& text) {
            m_events.push_back("ask");
            m_messages.push_back(text);
            if (m_answer)
                QTimer::singleShot(0, this, [this] { m_check.AnswerUpdate(*m_answer); });
        });
        connect(&check, &CQXVersionCheck::downloadStarted, this, [this] { m_events.push_back("started"); });
        // Progress is kept apart from the events, so the expected event lists stay the same
        // however many progress steps the download reports.
        connect(&check, &CQXVersionCheck::downloadProgress, this, [this](int percent) { m_progress.push_back(percent); });
        connect(&check, &CQXVersionCheck::downloadSaved, this, [this](const QString& path, bool checked) {
            // The checked flag picks the event name: "saved-checked" when the download was
            // verified, "saved" otherwise.
            m_events.push_back(checked ? "saved-checked" : "saved");
            m_saved = path;
        });
    }

    // Waits until the check is idle again (or asks, when nobody answers).
    bool WaitDone()
    {
        return QTest::qWaitFor(
            [this] {
                // Without an answer the check stays busy in the Asking stage. That stage therefore
                // also counts as done; otherwise the wait would always time out.
                return !m_check.IsBusy() || (!m_answer && m_check.GetStage() == CQXVersionCheck::Stage::Asking);
            },
            kOutcomeLimitMs);
    }

    std::vector<std::string> m_events;
    std::vector<QString> m_messages;
    std::vector<int> m_progress;
    QString m_saved;

private:
    CQXVersionCheck& m_check;
    std::optional<bool> m_answer;
};

// Builds the text the check should send. For example, kFmtCheckFailed with "0100" and "Unknown
// platform" gives "[0100] Unknown platform\nUpdate version can not be checked!!".
QString Expected(const char16_t* format, const char* code, const char* msg)
{
    return ToQString(QXString::Format(format, code, msg));
}

QStringList FilesIn(const QString& dir)
{
    // Hidden entries are included and . and .. are left out, so even a hidden partial download
    // shows up.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Each test gets a fresh check that trusts the test CA and saves into its own empty folder. Use
// sets the servers per scenario.
class VersionCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_target.isValid());
        m_check = std::make_unique<CQXVersionCheck>();
        m_check->SetCaBundle(QXString(g_server->CaFile()));
        m_check->SetTargetDir(m_target.path());
    }
    void Use(const Scenario& scenario) { m_check->SetServers(scenario.CheckUrl(), scenario.DownloadUrl()); }

    QTemporaryDir m_target;
    std::unique_ptr<CQXVersionCheck> m_check;
};

// The exact body expected in the version request: newline-terminated JSON carrying the product
// version. kLocationInput is the same body without the version.
const QString kVersionInput =
    QStringLiteral("{\"appname\":\"QXSFTPClient\",\"appos\":\"Linux\",\"appversion\":\"%1\"}\n")
        .arg(ToQString(CQXWinUtilFunc::GetProductVersion()));
const QString kLocationInput = QStringLiteral("{\"appname\":\"QXSFTPClient\",\"appos\":\"Linux\"}\n");

TEST_F(VersionCheckTest, TheServerComparesTheVersionWeSend)
{
    // "latest" holds the server's newest version; ours is the product version.
    struct Case {
        const char* latest;
        bool newer;
    } cases[] = {{"0.0.9.9", false}, {"0.1.0.0", false}, {"0.1.0.1", true}, {"1.0.0.0", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latest);
        // Each case gets its own scenario name (version0, version1, ...), so its requests are
        // counted apart from the other cases.
        const Scenario scenario(QStringLiteral("version%1").arg(n++));
        scenario.Write(QStringLiteral("latest"), c.latest);
        Use(scenario);
        // The recorder answers No, so an offered update ends the check without a second request.
        Recorder recorder(*m_check, false);
        ASSERT_TRUE(m_check->CheckVersion());
        ASSERT_TRUE(recorder.WaitDone());
        if (c.newer) {
            // When an update is offered, "idle" follows "ask". When it is not, "idle" comes before
            // the "info" message.
            EXPECT_EQ(recorder.m_events, (std::vector<std::string>{"busy", "ask", "idle"}));
            EXPECT_EQ(recorder.m_messages.at(0), ToQString(CQXVersionCheck::kMsgAskUpdate));
        } else {
            EXPECT_EQ(recorder.m_events, (std::vector<std::string>{"busy", "idle", "info"}));
            EXPECT_EQ(recorder.m_messages.at(0), ToQString(CQXVersionCheck::kMsgLatest));
        }
        // One request either way: No sends nothing more.
        ASSERT_EQ(scenario.Requests().size(), 1u);
        EXPECT_EQ(scenario.Requests()[0].first, QStringLiteral("appverchk"));
        EXPECT_EQ(scenario.Requests()[0].second, kVersionInput);
    }
}

TEST_F(VersionCheckTest, YesDownloadsTheFileAndChecksIt)
{
    const QByteArray data = Payload(600000, 1);
    struct Case {
        const char* name;
        QString served;  // below files/
        QString fileUrl; // as the server names it
        bool withSum;
        QString localName;
    } cases[] = {
        {"checked", QStringLiteral("qxsftp_0.2.0_amd64.deb"), QStringLiteral("/var/www/html/qxsftp_0.2.0_amd64.deb"),
         true, QStringLiteral("qxsftp_0.2.0_amd64.deb")},
        {"unchecked-subdir", QStringLiteral("linux builds/v2?/QXSFTP-0.2+1.AppImage"),
         QStringLiteral("/var/www/html/linux builds/v2?/QXSFTP-0.2+1.AppImage"), false,
         QStringLiteral("QXSFTP-0.2+1.AppImage")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scenario scenario(QString::fromLatin1(c.name));
        scenario.Write(QStringLiteral("appverchk.reply"), kUpdate);
        scenario.Write(QStringLiteral("appfileurl.reply"), LocationReply(c.fileUrl, c.withSum ? Sha256(data) : QString()));
        scenario.Write(QStringLiteral("files/") + c.served, data);
        Use(scenario);
        Recorder recorder(*m_check, true);
        ASSERT_TRUE(m_check->CheckVersion());
        ASSERT_TRUE(recorder.WaitDone());

        // "saved" or "saved-checked" arrives after "idle", so the check is already idle when it
        // reports the file.
        EXPECT_EQ(recorder.m_events, (std::vector<std::string>{"busy", "ask", "started", "idle",
                                                              c.withSum ? "saved-checked" : "saved"}));
        ASSERT_FALSE(recorder.m_progress.empty());
        EXPECT_EQ(recorder.m_progress.back(), 100);
        // Progress never goes back and ends at exactly 100.
        EXPECT_TRUE(std::is_sorted(recorder.m_progress.begin(), recorder.m_progress.end()));
        EXPECT_EQ(recorder.m_saved, m_target.filePath(c.localName));
        QFile saved(recorder.m_saved);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_TRUE(saved.readAll() == data);
        // The folder holds only the saved file, so no temporary or partial file is left behind.
        EXPECT_EQ(FilesIn(m_target.path()), QStringList{c.localName});

        const auto requests = scenario.Requests();
        // Two requests: the version check first, then the location request with kLocationInput.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].first, QStringLiteral("appfileurl"));
        EXPECT_EQ(requests[1].second, kLocationInput);
        QFile::remove(recorder.m_saved);
    }
}

// Every way a step can fail ends in its message, with the check idle and nothing saved.
TEST_F(VersionCheckTest, FailuresEndInTheStepsMessage)
{
    const QByteArray data = Payload(200000, 2);
    const QString good = QStringLiteral("/var/www/html/pkg.deb");
    const QString badPath = ToQString(CQXVersionCheck::kMsgBadPath);
    struct Case {
        const char* name;
        QByteArray versionReply; // empty: no reply file (404)
        QByteArray locationReply;
        bool cut = false;
        bool serveFile = true;
        QString message;
        // Cases that fail at the version step set this to 1, because the location is then never
        // asked for.
        size_t requests = 2;
    } cases[] = {
        {"server-error", R"({"msgcode":"0100","msg":"Unknown platform"})", {}, false, true,
         Expected(CQXVersionCheck::kFmtCheckFailed, "0100", "Unknown platform"), 1},
        {"msg-not-text", R"({"msgcode":"0100","msg":{"a":1}})", {}, false, true,
         Expected(CQXVersionCheck::kFmtCheckFailed, "0100", ""), 1},
        {"not-json", "<html><body>proxy says no</body></html>", {}, false, true,
         Expected(CQXVersionCheck::kFmtCheckFailed, "-994", "Response Data Error!"), 1},
        {"code-not-text", R"({"msgcode":1,"msg":"x"})", {}, false, true,
         Expected(CQXVersionCheck::kFmtCheckFailed, "-994", "Response Data Error!"), 1},
        {"array", R"([{"msgcode":"0001"}])", {}, false, true,
         Expected(CQXVersionCheck::kFmtCheckFailed, "-994", "Response Data Error!"), 1},
        {"status-404", {}, {}, false, true, Expected(CQXVersionCheck::kFmtCheckFailed, "404", "HTTP status 404"), 1},
        {"location-error", kUpdate, R"({"msgcode":"0200","msg":"No file"})", false, true,
         Expected(CQXVersionCheck::kFmtLocationFailed, "0200", "No file")},
        {"location-not-json", kUpdate, "{\"msgcode\":", false, true,
         Expected(CQXVersionCheck::kFmtLocationFailed, "-994", "Response Data Error!")},
        {"output-text", kUpdate, R"({"msgcode":"0000","output":"x"})", false, true, badPath},
        {"fileurl-number", kUpdate, R"({"msgcode":"0000","output":{"outblk1":{"fileurl":5}}})", false, true, badPath},
        {"no-marker", kUpdate, LocationReply(QStringLiteral("/srv/pkg.deb")), false, true, badPath},
        {"dotdot", kUpdate, LocationReply(QStringLiteral("/var/www/html/../pkg.deb")), false, true, badPath},
        {"hidden-name", kUpdate, LocationReply(QStringLiteral("/var/www/html/.bashrc")), false, true, badPath},
        {"query-name", kUpdate, LocationReply(QStringLiteral("/var/www/html/pkg.deb?x=1")), false, true, badPath},
        {"bad-sum", kUpdate, LocationReply(good, QStringLiteral("not-a-sum")), false, true,
         Expected(CQXVersionCheck::kFmtLocationFailed, "-994", "Response Data Error!")},
        {"wrong-sum", kUpdate, LocationReply(good, Sha256(data + "x")), false, true,
         ToQString(CQXVersionCheck::kMsgChecksumMismatch)},
        {"missing-file", kUpdate, LocationReply(good), false, false,
         Expected(CQXVersionCheck::kFmtDownloadFailed, "-994", "Response Data Error!")},
        {"cut-midway", kUpdate, LocationReply(good, Sha256(data)), true, true,
         Expected(CQXVersionCheck::kFmtDownloadFailed, "-994", "Response Data Error!")},
    };
    // Traces: a reply that is not JSON, whose msgcode is not a string, or that is an array gives
    // code -994 with "Response Data Error!". A msg that is not a string gives an empty message. A
    // missing reply gives the HTTP status as its code. A file path without the /var/www/html/
    // prefix, or with "..", a hidden name or a query, gives kMsgBadPath.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scenario scenario(QString::fromLatin1(c.name));
        // An empty reply means no reply file is written, so the server answers 404.
        if (!c.versionReply.isEmpty())
            scenario.Write(QStringLiteral("appverchk.reply"), c.versionReply);
        if (!c.locationReply.isEmpty())
            scenario.Write(QStringLiteral("appfileurl.reply"), c.locationReply);
        if (c.serveFile)
            scenario.Write(QStringLiteral("files/pkg.deb"), data);
        // The "cut" file ends the served file early; with a checksum given, this must still fail
        // as a download error.
        if (c.cut)
            scenario.Write(QStringLiteral("cut"), "1");
        Use(scenario);
        // The recorder answers Yes, so cases that reach the location step go on to the download.
        Recorder recorder(*m_check, true);
        ASSERT_TRUE(m_check->CheckVersion());
        ASSERT_TRUE(recorder.WaitDone());
        ASSERT_FALSE(recorder.m_events.empty());
        EXPECT_EQ(recorder.m_events.back(), "warning");
        EXPECT_EQ(recorder.m_messages.back(), c.message);
        EXPECT_FALSE(m_check->IsBusy());
        EXPECT_EQ(scenario.Requests().size(), c.requests);
        // A failed check leaves the target folder empty, with not even a partial file.
        EXPECT_EQ(FilesIn(m_target.path()), QStringList());
    }
}

TEST_F(VersionCheckTest, AddressesThatCannotBeUsed)
{
    // A port nobody listens on.
    QTcpServer probe;
    // The port was free a moment ago; once the listener is closed, connecting to it should fail.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const std::string closed = "https://127.0.0.1:" + std::to_string(probe.serverPort());
    probe.close();
    const Scenario plain(QStringLiteral("plain-http"));
    plain.Write(QStringLiteral("appverchk.reply"), R"({"msgcode":"0000"})");

    struct Case {
        const char* name;
        QXString check;
        QString message;
    } cases[] = {
        {"none", QXString(), Expected(CQXVersionCheck::kFmtCheckFailed, "-999", "URL Not Found!")},
        // Not https: never used, so the answer could not have been forged on the way.
        {"plain-http", QXString(g_server->HttpBase() + "/update/plain-http"),
         Expected(CQXVersionCheck::kFmtCheckFailed, "-999", "URL Not Found!")},
        {"server-down", QXString(closed), Expected(CQXVersionCheck::kFmtCheckFailed, "-994", "Response Data Error!")},
        {"wrong-certificate", QXString(g_server->WrongNameBase() + "/update/plain-http"),
         Expected(CQXVersionCheck::kFmtCheckFailed, "-994", "Response Data Error!")},
    };
    // Each case uses its own check with an empty download address; only the check address varies.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQXVersionCheck check;
        check.SetCaBundle(QXString(g_server->CaFile()));
        check.SetServers(c.check, QXString());
        Recorder recorder(check, true);
        ASSERT_TRUE(check.CheckVersion());
        ASSERT_TRUE(recorder.WaitDone());
        // For every case, "idle" comes before the warning.
        EXPECT_EQ(recorder.m_events, (std::vector<std::string>{"busy", "idle", "warning"}));
        EXPECT_EQ(recorder.m_messages.back(), c.message);
    }
    // The plain-http scenario received no request, so a plain http address is refused before any
    // connection is made.
    EXPECT_TRUE(plain.Requests().empty());
}

TEST_F(VersionCheckTest, NoDownloadAddress)
{
    const Scenario scenario(QStringLiteral("no-download"));
    scenario.Write(QStringLiteral("appverchk.reply"), kUpdate);
    scenario.Write(QStringLiteral("appfileurl.reply"), LocationReply(QStringLiteral("/var/www/html/pkg.deb")));
    // The download address is empty. The check itself succeeds, and the failure comes only at the
    // download step, with -999 "URL Not Found!".
    m_check->SetServers(scenario.CheckUrl(), QXString());
    Recorder recorder(*m_check, true);
    ASSERT_TRUE(m_check->CheckVersion());
    ASSERT_TRUE(recorder.WaitDone());
    EXPECT_EQ(recorder.m_messages.back(), Expected(CQXVersionCheck::kFmtDownloadFailed, "-999", "URL Not Found!"));
    EXPECT_EQ(FilesIn(m_target.path()), QStringList());
}

TEST_F(VersionCheckTest, NothingStartsWhileACheckOrDownloadRuns)
{
    const QByteArray data = Payload(100000, 3);
    const Scenario scenario(QStringLiteral("gated"));
    scenario.Write(QStringLiteral("appverchk.reply"), kUpdate);
    scenario.Write(QStringLiteral("appfileurl.reply"), LocationReply(QStringLiteral("/var/www/html/pkg.deb")));
    scenario.Write(QStringLiteral("files/pkg.deb"), data);
    scenario.Write(QStringLiteral("gate"), "1");
    Use(scenario);
    Recorder recorder(*m_check, true);
    ASSERT_TRUE(m_check->CheckVersion());
    EXPECT_FALSE(m_check->CheckVersion()); // checking
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_check->GetStage() == CQXVersionCheck::Stage::Downloading; },
                                kOutcomeLimitMs));
    EXPECT_FALSE(m_check->CheckVersion()); // downloading
    // After 200 ms with the gate still shut, the refused calls have not added any request.
    QTest::qWait(200);
    EXPECT_EQ(scenario.Requests().size(), 2u);
    scenario.OpenGate();
    ASSERT_TRUE(recorder.WaitDone());
    EXPECT_EQ(recorder.m_events, (std::vector<std::string>{"busy", "ask", "started", "idle", "saved"}));
    EXPECT_EQ(scenario.Requests().size(), 2u);
    EXPECT_EQ(FilesIn(m_target.path()), QStringList{QStringLiteral("pkg.deb")});
    // Idle again: a new check starts.
    const Recorder again(*m_check, false);
    EXPECT_TRUE(m_check->CheckVersion());
}

TEST_F(VersionCheckTest, StopEndsADownloadWithoutATrace)
{
    const Scenario scenario(QStringLiteral("stopped"));
    scenario.Write(QStringLiteral("appverchk.reply"), kUpdate);
    scenario.Write(QStringLiteral("appfileurl.reply"), LocationReply(QStringLiteral("/var/www/html/pkg.deb")));
    scenario.Write(QStringLiteral("files/pkg.deb"), Payload(1000, 4));
    scenario.Write(QStringLiteral("gate"), "1");
    Use(scenario);
    Recorder recorder(*m_check, true);
    ASSERT_TRUE(m_check->CheckVersion());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_check->GetStage() == CQXVersionCheck::Stage::Downloading; },
                                kOutcomeLimitMs));
    // Events recorded so far. After Stop no signal at all may follow, not even "idle" or a
    // warning.
    const size_t before = recorder.m_events.size();
    m_check->Stop();
    // Stop makes the check idle at once, yet CheckVersion still refuses to start right after it.
    EXPECT_FALSE(m_check->IsBusy());
    EXPECT_FALSE(m_check->CheckVersion());
    scenario.OpenGate();
    QTest::qWait(300);
    EXPECT_EQ(recorder.m_events.size(), before);
    EXPECT_EQ(FilesIn(m_target.path()), QStringList());
}

TEST_F(VersionCheckTest, AddressesComeFromNetIni)
{
    const Scenario scenario(QStringLiteral("from-ini"));
    scenario.Write(QStringLiteral("latest"), "0.0.0.1");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("config")));
    QFile ini(home.filePath(QStringLiteral("config/net.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // net.ini under config holds the [UPDATE] section with CHECK_URL and DOWNLOAD_URL, pointing at
    // this scenario.
    ini.write(QStringLiteral("[UPDATE]\nCHECK_URL=%1\nDOWNLOAD_URL=%2\n")
                  .arg(ToQString(scenario.CheckUrl()), ToQString(scenario.DownloadUrl()))
                  .toUtf8());
    ini.close();
    {
        // The CEnvMng is destroyed when this block ends, before the check runs, and the check
        // still reaches the scenario's server.
        CEnvMng env(FromQString(home.filePath(QStringLiteral("config"))), FromQString(home.filePath(QStringLiteral("user"))));
        m_check->LoadServers(env);
    }
    Recorder recorder(*m_check, false);
    ASSERT_TRUE(m_check->CheckVersion());
    ASSERT_TRUE(recorder.WaitDone());
    EXPECT_EQ(recorder.m_events, (std::vector<std::string>{"busy", "idle", "info"}));
    EXPECT_EQ(scenario.Requests().size(), 1u);
}

TEST_F(VersionCheckTest, DownloadsLandInThePrivateTempPlace)
{
    const QByteArray data = Payload(5000, 5);
    const Scenario scenario(QStringLiteral("temp-place"));
    scenario.Write(QStringLiteral("appverchk.reply"), kUpdate);
    scenario.Write(QStringLiteral("appfileurl.reply"), LocationReply(QStringLiteral("/var/www/html/pkg.deb"), Sha256(data)));
    scenario.Write(QStringLiteral("files/pkg.deb"), data);
    // No target folder is set on this check, so the file goes to CQXDirMng's temp folder. That
    // folder must not be readable by group or others, and the saved file must not be executable.
    CQXVersionCheck check;
    check.SetCaBundle(QXString(g_server->CaFile()));
    check.SetServers(scenario.CheckUrl(), scenario.DownloadUrl());
    Recorder recorder(check, true);
    ASSERT_TRUE(check.CheckVersion());
    ASSERT_TRUE(recorder.WaitDone());
    const QString temp = ToQString(CQXDirMng::GetInstance().GetTempDir());
    EXPECT_EQ(recorder.m_saved, QDir(temp).filePath(QStringLiteral("pkg.deb")));
    EXPECT_EQ(QFileInfo(temp).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_TRUE(QFileInfo(recorder.m_saved).isFile());
    EXPECT_FALSE(QFileInfo(recorder.m_saved).isExecutable());
}

} // namespace

int main(int argc, char** argv)
{
    // QCoreApplication provides the event loop that qWaitFor, timers and the network replies need.
    QCoreApplication app(argc, argv);
    // The program's places live in a private home for the test.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // QXSFTP_HOME must be set before Refresh, so that CQXDirMng's folders, the temp folder among
    // them, fall inside the private home.
    setenv("QXSFTP_HOME", home.path().toUtf8().constData(), 1);
    CQXDirMng::GetInstance().Refresh();
    testing::InitGoogleTest(&argc, argv);
    try {
        // If the server fails to start, an exception reaches the catch below and the program exits
        // with 1.
        HttpTestServer server;
        g_server = &server;
        const int rc = RUN_ALL_TESTS();
        // Cleared before the server is destroyed at the end of this scope.
        g_server = nullptr;
        return qxtest::ExitCode(rc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the update test server did not start: %s\n", e.what());
        return 1;
    }
}
