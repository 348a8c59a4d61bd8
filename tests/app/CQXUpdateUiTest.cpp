// The version check as the user sees it: the link, the boxes and the bar, over the fake
// update server (HTTPS, test CA). Boxes are answered by the scripted stand-in.
#include "HttpTestServer.h"
#include "ScriptedMessageBox.h"
#include "UpdateScenario.h"
#include "app/CQXUpdateUi.h"
#include "app/CQXVersionCheck.h"
#include "controls/QXQtString.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Fixture that builds a small window holding the check link and a progress bar, wired to
// CQXUpdateUi the way the main dialog wires them. One HTTPS test server serves the whole suite.
// Each test gets a fresh window, a fresh target folder and fresh scripted boxes.
class UpdateUiTest : public ::testing::Test {
protected:
    // The server is created once, before any SetUp runs, so every fixture can read its CA file and
    // every Scenario can use its addresses.
    static void SetUpTestSuite() { s_server = new HttpTestServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    // Order matters here: the link is connected, and the CA bundle and target folder are set on
    // the check, before any test picks a scenario and clicks.
    void SetUp() override
    {
        // Downloads are saved into m_target, so a test cannot run without a usable temporary
        // folder.
        ASSERT_TRUE(m_target.isValid());
        m_window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_window.get());
        m_link = new QLabel(QStringLiteral("<a href=\"check\">Check App Last Version </a>"));
        m_bar = new QProgressBar();
        // The layout reparents the label and the bar to the window, so resetting m_window destroys
        // them together with it.
        layout->addWidget(m_link);
        layout->addWidget(m_bar);
        m_ui = new CQXUpdateUi(m_window.get(), m_link, m_bar);
        // As the main dialog routes its link.
        QObject::connect(m_link, &QLabel::linkActivated, m_ui, &CQXUpdateUi::Start);
        m_ui->Check().SetCaBundle(QXString(s_server->CaFile()));
        m_ui->Check().SetTargetDir(m_target.path());
        // The opener records each URL instead of handing it to the desktop. It returns
        // m_openWorks, so a case can act as if no application takes the file.
        m_ui->SetOpener([this](const QUrl& url) {
            m_opened.push_back(url);
            return m_openWorks;
        });
        m_window->show();
    }

    // Points both the check address and the download address of the check at this scenario, so the
    // next Click talks only to its scripted replies.
    UpdateScenario Scenario(const QString& name) const
    {
        UpdateScenario scenario(*s_server, name);
        m_ui->Check().SetServers(scenario.CheckUrl(), scenario.DownloadUrl());
        return scenario;
    }
    // Emits the same signal a real click on the label emits, with the href "check". Start receives
    // it through the connection made in SetUp.
    void Click() { emit m_link->linkActivated(QStringLiteral("check")); }
    // Until the check has ended and every box was answered.
    bool WaitSettled()
    {
        // Both conditions are needed. The check can be idle while a box still waits for its
        // scripted answer, and a box can be answered while the download still runs. Returns false
        // after UpdateScenario::kLimitMs.
        return QTest::qWaitFor([this] { return !m_ui->Check().IsBusy() && m_boxes.GetWaitingCount() == 0; },
                               UpdateScenario::kLimitMs);
    }

    static HttpTestServer* s_server;
    ScriptedMessageBox m_boxes;
    QTemporaryDir m_target;
    std::unique_ptr<QWidget> m_window;
    QLabel* m_link = nullptr;
    QProgressBar* m_bar = nullptr;
    CQXUpdateUi* m_ui = nullptr;
    std::vector<QUrl> m_opened;
    bool m_openWorks = true;
};

HttpTestServer* UpdateUiTest::s_server = nullptr;

TEST_F(UpdateUiTest, TheLinkWaitsForTheAnswer)
{
    const UpdateScenario scenario = Scenario(QStringLiteral("ui-latest"));
    scenario.Write(QStringLiteral("appverchk.reply"), R"({"msgcode":"0000","msg":"OK"})");
    // The bar stays hidden until a download starts.
    EXPECT_TRUE(m_bar->isHidden());
    Click();
    EXPECT_FALSE(m_link->isEnabled());
    EXPECT_NE(m_link->graphicsEffect(), nullptr); // faded: a disabled link keeps its colour
    Click(); // a second click while the first runs sends nothing
    ASSERT_TRUE(WaitSettled());
    EXPECT_TRUE(m_link->isEnabled());
    EXPECT_EQ(m_link->graphicsEffect(), nullptr);
    // Exactly one box shows, so the second click neither started a second check nor showed a box
    // of its own.
    ASSERT_EQ(m_boxes.GetShown().size(), 1u);
    const ScriptedMessageBox::Shown& box = m_boxes.GetShown()[0];
    EXPECT_EQ(box.kind, MessageBox::Kind::Information);
    EXPECT_EQ(box.text, ToQString(CQXVersionCheck::kMsgLatest));
    // Boxes take the window that was given to CQXUpdateUi as their parent.
    EXPECT_EQ(box.parent, m_window.get());
    // Only one request reached the server, which confirms that the click made during the check
    // sent nothing.
    EXPECT_EQ(scenario.Requests().size(), 1u);
    EXPECT_TRUE(m_bar->isHidden());
}

TEST_F(UpdateUiTest, FailuresAreWarnings)
{
    // When the server answers with an error code and a message, the user sees a Warning box, not
    // an Information box, and the link is enabled again.
    const UpdateScenario scenario = Scenario(QStringLiteral("ui-error"));
    scenario.Write(QStringLiteral("appverchk.reply"), R"({"msgcode":"0100","msg":"Unknown platform"})");
    Click();
    ASSERT_TRUE(WaitSettled());
    ASSERT_EQ(m_boxes.GetShown().size(), 1u);
    EXPECT_EQ(m_boxes.GetShown()[0].kind, MessageBox::Kind::Warning);
    // kFmtCheckFailed formatted with "0100" and "Unknown platform" gives exactly this text: the
    // code in brackets, the message, then the fixed line.
    EXPECT_EQ(m_boxes.GetShown()[0].text, QStringLiteral("[0100] Unknown platform\nUpdate version can not be checked!!"));
    EXPECT_TRUE(m_link->isEnabled());
}

TEST_F(UpdateUiTest, NoToTheUpdateEndsIt)
{
    const UpdateScenario scenario = Scenario(QStringLiteral("ui-no"));
    scenario.Write(QStringLiteral("appverchk.reply"), UpdateScenario::kUpdate);
    // No answers the update question, so the location is never asked for and the bar is never
    // shown.
    m_boxes.Answer(QStringLiteral("No"));
    Click();
    ASSERT_TRUE(WaitSettled());
    EXPECT_EQ(m_boxes.GetTexts(), QStringList{ToQString(CQXVersionCheck::kMsgAskUpdate)});
    EXPECT_EQ(m_boxes.GetShown()[0].kind, MessageBox::Kind::Question);
    EXPECT_EQ(scenario.Requests().size(), 1u);
    EXPECT_TRUE(m_link->isEnabled());
    EXPECT_TRUE(m_bar->isHidden());
}

// Yes downloads with the bar; what follows depends on the checksum and the answers.
TEST_F(UpdateUiTest, ASavedDownloadIsOpenedOnlyWhenChecked)
{
    // A 400000-byte payload built from seed 7. Only the cases with withSum put its SHA-256 into
    // the location reply.
    const QByteArray data = UpdateScenario::Payload(400000, 7);
    struct Case {
        const char* name;
        bool withSum;
        QStringList answers;  // after the update question's Yes
        bool openWorks;
        bool openFile;        // the file was handed to the desktop (else its folder, or nothing)
        bool openFolder;
        bool failureBox;
    } cases[] = {
        {"checked-yes", true, {QStringLiteral("Yes")}, true, true, false, false},
        {"checked-no", true, {QStringLiteral("No")}, true, false, false, false},
        {"checked-no-handler", true, {QStringLiteral("Yes"), QStringLiteral("OK")}, false, true, false, true},
        {"unchecked", false, {QStringLiteral("OK")}, true, false, true, false},
        {"unchecked-no-handler", false, {QStringLiteral("OK"), QStringLiteral("OK")}, false, false, true, true},
    };
    // Trace of "checked-no-handler": the first Yes answers the update question. The checked
    // download then asks whether to open the file, and Yes answers it. The opener fails, so a
    // third box, a Warning with kMsgOpenFailed, is shown and answered with OK. In the unchecked
    // cases the second box is an Information box, and the folder is opened instead of the file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes, opened URLs and the opener's result are reset for each case. The saved file is
        // removed at the end of each pass.
        m_boxes.Clear();
        m_opened.clear();
        m_openWorks = c.openWorks;
        const UpdateScenario scenario = Scenario(QString::fromLatin1(c.name));
        scenario.Write(QStringLiteral("appverchk.reply"), UpdateScenario::kUpdate);
        scenario.Write(QStringLiteral("appfileurl.reply"),
                       UpdateScenario::LocationReply(QStringLiteral("/var/www/html/qxsftp.deb"),
                                                     c.withSum ? UpdateScenario::Sha256(data) : QString()));
        scenario.Write(QStringLiteral("files/qxsftp.deb"), data);
        // The first scripted answer always goes to the update question; the answers of c.answers
        // follow for the boxes after it.
        m_boxes.Answer(QStringLiteral("Yes"));
        for (const QString& answer : c.answers)
            m_boxes.Answer(answer);
        Click();
        ASSERT_TRUE(WaitSettled());
        // No scripted answer is left over, so the boxes shown match the script of the case.
        EXPECT_EQ(m_boxes.GetUnusedAnswerCount(), 0);

        const QString path = m_target.filePath(QStringLiteral("qxsftp.deb"));
        // After a download the bar stays visible at 100, unlike the No and failure paths, where it
        // stays hidden.
        EXPECT_TRUE(m_bar->isVisible());
        EXPECT_EQ(m_bar->value(), 100);
        ASSERT_GE(m_boxes.GetShown().size(), 2u);
        const ScriptedMessageBox::Shown& saved = m_boxes.GetShown()[1];
        // Only a checked download offers to open the file; an unchecked one just tells where the
        // file was saved.
        if (c.withSum) {
            EXPECT_EQ(saved.kind, MessageBox::Kind::Question);
            EXPECT_EQ(saved.text, ToQString(QXString::Format(CQXUpdateUi::kFmtSavedOpen, FromQString(path))));
        } else {
            EXPECT_EQ(saved.kind, MessageBox::Kind::Information);
            EXPECT_EQ(saved.text, QStringLiteral("The new version was saved to\n") + path);
        }
        std::vector<QUrl> expected;
        if (c.openFile)
            expected.push_back(QUrl::fromLocalFile(path));
        if (c.openFolder)
            expected.push_back(QUrl::fromLocalFile(m_target.path()));
        EXPECT_EQ(m_opened, expected);
        EXPECT_EQ(m_boxes.GetShown().size(), c.failureBox ? 3u : 2u);
        if (c.failureBox) {
            EXPECT_EQ(m_boxes.GetShown()[2].kind, MessageBox::Kind::Warning);
            // The warning depends on what was handed to the opener: failing to open the file gives
            // kMsgOpenFailed, failing to open the folder gives kMsgNoHandler.
            EXPECT_EQ(m_boxes.GetShown()[2].text, c.openFile ? ToQString(CQXVersionCheck::kMsgOpenFailed)
                                                             : ToQString(CQXUpdateUi::kMsgNoHandler));
        }
        EXPECT_TRUE(m_link->isEnabled());
        QFile::remove(path);
    }
}

TEST_F(UpdateUiTest, AfterStopNothingMoreIsShownOrSent)
{
    const UpdateScenario scenario = Scenario(QStringLiteral("ui-stop"));
    scenario.Write(QStringLiteral("appverchk.reply"), UpdateScenario::kUpdate);
    scenario.Write(QStringLiteral("appfileurl.reply"), UpdateScenario::LocationReply(QStringLiteral("/var/www/html/a.deb")));
    scenario.Write(QStringLiteral("files/a.deb"), UpdateScenario::Payload(1000, 1));
    // With the gate file written, the download waits until OpenGate is called, so Stop lands while
    // it is running.
    scenario.Write(QStringLiteral("gate"), "1");
    m_boxes.Answer(QStringLiteral("Yes"));
    Click();
    // The bar turning visible shows that the download has started.
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_bar->isVisible(); }, UpdateScenario::kLimitMs));
    m_ui->Stop();
    scenario.OpenGate();
    // 300 ms gives a late reply time to arrive. Even so, no further box may show and no file may
    // appear, hidden partial files included.
    QTest::qWait(300);
    EXPECT_EQ(m_boxes.GetShown().size(), 1u);
    EXPECT_EQ(QDir(m_target.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // A click right after Stop starts nothing: the request count is still the two made before
    // Stop.
    Click();
    EXPECT_EQ(scenario.Requests().size(), 2u);
}

} // namespace
