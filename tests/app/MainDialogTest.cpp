// The main dialog offscreen, against the store on disk: listing, New / Open / Change /
// Delete, the links, and the one closing routine on every way out.
#include "AppTestSupport.h"
#include "ScriptedMessageBox.h"

#include "app/CDlgSFTPSSNGen.h"
#include "app/CQXSFTPClientDlg.h"
#include "app/DialogResult.h"
#include "controls/QXComplexInput.h"
#include "session/CFrameCliMng.h"
#include "session/CFramePlacement.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

using apptest::Seed;
using apptest::Settle;
using apptest::WhenModal;

// Receives the addresses the links open instead of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Addresses are appended in the order the links opened them.
    QList<QUrl> urls;
public slots:
    // The slot's name matches the "open" string given to QDesktopServices::setUrlHandler, which
    // calls it with the address instead of starting a browser.
    void open(const QUrl& url) { urls << url; }
};

// A session window without a connection: like the program's own, it stores its rectangle
// and leaves the registry when it closes.
class OfflineFrame : public QWidget, public ISessionFrame {
public:
    // WA_DeleteOnClose makes closing destroy the window, which is why tests watch it through a
    // QPointer that becomes null.
    explicit OfflineFrame(const SessionInfo& info) : m_info(info) { setAttribute(Qt::WA_DeleteOnClose); }
    QWidget* GetFrameWidget() override { return this; }
    void ConnectSession() override {}

protected:
    // The window's rectangle is written under SAVEFRAMEPOS and the file saved. Unregistering lets
    // the same session open again and takes it out of GetOpenIds.
    void closeEvent(QCloseEvent* event) override
    {
        CEnvMng& env = CEnvMng::GetInstance();
        env.SetString(CEnvMng::kSessionIni, m_info.m_strSessionId, u"SAVEFRAMEPOS", CFramePlacement::FrameRectText(this));
        env.SaveFile(CEnvMng::kSessionIni);
        CFrameCliMng::GetInstance().Unregister(m_info.m_strSessionId);
        event->accept();
    }

private:
    SessionInfo m_info;
};

class MainDialogTest : public testing::Test {
protected:
    // The factory makes every opened session an offline window. The http, https and file handlers
    // route link openings to the catcher.
    void SetUp() override
    {
        apptest::ResetStore();
        CFrameCliMng::GetInstance().SetFrameFactory(
            [](const SessionInfo& info, const QString&) -> ISessionFrame* { return new OfflineFrame(info); });
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    }
    // The main dialog is destroyed first, then any remaining session windows are closed and the
    // factory cleared. Settle runs before the handlers are removed and the store is reset.
    void TearDown() override
    {
        dialog.reset();
        CFrameCliMng::GetInstance().CloseAll();
        CFrameCliMng::GetInstance().SetFrameFactory({});
        Settle();
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        apptest::ResetStore();
    }
    // Any earlier main dialog is deleted when the pointer is replaced. The returned reference is
    // valid until `dialog` is reset or Start is called again.
    CQXSFTPClientDlg& Start()
    {
        dialog = std::make_unique<CQXSFTPClientDlg>();
        dialog->show();
        dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        return *dialog;
    }
    // Asks the selector about its current entry: "value" gives the session identifier and "disp"
    // the shown name.
    QXString Current(const char16_t* what = u"value") { return dialog->GetSelector()->Command(u"cursel", what); }
    static int OpenWindows() { return static_cast<int>(CFrameCliMng::GetInstance().GetOpenIds().size()); }

    ScriptedMessageBox boxes;
    UrlCatcher catcher;
    std::unique_ptr<CQXSFTPClientDlg> dialog;
};

TEST_F(MainDialogTest, ListsTheStoredSessionsAndSelectsTheLastUsed)
{
    const QXString web = Seed(u"Web", u"Production");
    const QXString db = Seed(u"Database", u"Production");
    Seed(u"Laptop", u"None");
    // The last-used entry is a group name and a position within that group, joined by a
    // back-quote.
    CEnvMng::GetInstance().SetString(CEnvMng::kSessionIni, u"ETC", u"LASTUSEDSESSION", u"Production`1");
    CQXSFTPClientDlg& dlg = Start();
    // Listed in identifier order: position 1 is the later identifier.
    const QXString second = std::max(web, db);
    EXPECT_EQ(dlg.windowTitle(), "QXSFTP.Linux.Client (0.1.0.0)");
    EXPECT_EQ(dlg.parentWidget(), nullptr);
    EXPECT_FALSE(dlg.isModal());
    EXPECT_EQ(Current(), second);
    EXPECT_EQ(Current(u"disp"), QXString(second == db ? u"Database" : u"Web"));
    // The group list maps each group name to the identifiers of its sessions.
    EXPECT_EQ(dlg.GetGroupList().at(u"Production").size(), 2u);
    EXPECT_EQ(dlg.GetGroupList().at(u"None").size(), 1u);
    EXPECT_FALSE(dlg.GetProgressBar()->isVisible());
    EXPECT_FALSE(dlg.GetVersionLink()->isVisible()); // until a version check is set
    EXPECT_EQ(dlg.GetDonateButton()->accessibleName(), "Donate Button");
    EXPECT_FALSE(dlg.GetDonateButton()->icon().isNull());
    // No push button is a default or auto-default, so Enter in the dialog clicks none of them (see
    // EnterEndsNothing).
    for (QPushButton* button : dlg.findChildren<QPushButton*>())
        EXPECT_FALSE(button->autoDefault() || button->isDefault()) << button->text().toStdString();
}

TEST_F(MainDialogTest, NewSessionIsStoredListedSelectedAndOpened)
{
    Seed(u"Web", u"Production");
    Start();
    // This is set up before the click that opens the session dialog, because that click does not
    // return while the dialog is open.
    WhenModal<CDlgSFTPSSNGen>([](CDlgSFTPSSNGen* d) {
        d->GetNameEdit()->setText("Build box");
        d->GetGroupBox()->setEditText("Staging");
        d->GetHostEdit()->setText("10.0.0.5");
        d->GetBasePathEdit()->setText("/srv");
        QTest::mouseClick(d->GetOkButton(), Qt::LeftButton);
    });
    QTest::mouseClick(dialog->GetNewButton(), Qt::LeftButton);
    Settle();
    EXPECT_TRUE(boxes.GetTexts().isEmpty()) << boxes.GetTexts().join('|').toStdString();
    const QXString id = Current();
    ASSERT_FALSE(id.IsEmpty());
    EXPECT_EQ(Current(u"disp"), QXString(u"Build box"));
    const CSessionFrameItem* item = CFrameCliMng::GetInstance().Find(id);
    ASSERT_NE(item, nullptr);
    // No port was typed, so the title carries the default 22.
    EXPECT_EQ(item->m_pWindow->windowTitle(), "[Build box][10.0.0.5:22][]");
    // The default rectangle of the shipped env.ini: 100,80 to 1124,848.
    EXPECT_EQ(item->m_pWindow->geometry(), QRect(100, 80, 1024, 768));
    const QString stored = apptest::ReadUserFile("session.ini");
    EXPECT_TRUE(stored.contains("NAME=Build box"));
    // The new session is the only one in "Staging", hence position 0.
    EXPECT_TRUE(stored.contains("LASTUSEDSESSION=Staging`0"));
    EXPECT_TRUE(apptest::ReadUserFile("env.ini").contains("=Staging"));

    // Cancelled: nothing stored, nothing opened.
    WhenModal<CDlgSFTPSSNGen>([](CDlgSFTPSSNGen* d) { QTest::keyClick(d, Qt::Key_Escape); });
    QTest::mouseClick(dialog->GetNewButton(), Qt::LeftButton);
    Settle();
    CEnvMng::GroupList groups;
    // Only the seeded session and the one created above remain; the cancelled dialog added
    // nothing.
    EXPECT_EQ(CEnvMng::GetInstance().ListSessions(groups).size(), 2u);
    EXPECT_EQ(OpenWindows(), 1);
}

TEST_F(MainDialogTest, ASessionOpensOnceAndCannotBeChangedWhileOpen)
{
    const QXString id = Seed(u"Web", u"None");
    // The seeded session has group "None", which the store records under the reserved name
    // "Default".
    CEnvMng::GetInstance().SetString(CEnvMng::kSessionIni, u"ETC", u"LASTUSEDSESSION", u"Default`0");
    Start();
    QTest::mouseClick(dialog->GetOpenButton(), Qt::LeftButton);
    Settle();
    ASSERT_NE(CFrameCliMng::GetInstance().Find(id), nullptr);
    // Both clicks on an already open session are refused with a message each. No second window
    // opens and no session dialog stays up.
    QTest::mouseClick(dialog->GetOpenButton(), Qt::LeftButton);
    QTest::mouseClick(dialog->GetChangeButton(), Qt::LeftButton);
    Settle();
    EXPECT_EQ(boxes.GetTexts(), (QStringList{"Session Aready Opend!!", "The session is open and can not be changed !"}));
    EXPECT_EQ(OpenWindows(), 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Closed, it opens again where it was.
    QPointer<QWidget> window = CFrameCliMng::GetInstance().Find(id)->m_pWindow;
    // The offline window saves this rectangle as it closes, and the reopened window is expected to
    // take the same rectangle.
    window->setGeometry(150, 120, 700, 500);
    window->close();
    Settle();
    QTest::mouseClick(dialog->GetOpenButton(), Qt::LeftButton);
    Settle();
    ASSERT_NE(CFrameCliMng::GetInstance().Find(id), nullptr);
    EXPECT_EQ(CFrameCliMng::GetInstance().Find(id)->m_pWindow->geometry(), QRect(150, 120, 700, 500));
}

TEST_F(MainDialogTest, WithNothingSelectedOpenAndChangeDoNothing)
{
    Seed(u"Web", u"None");
    Start();
    // Selecting an empty value clears the selection, so Open and Change have no session to act on.
    dialog->GetSelector()->Command(u"select", u"");
    QTest::mouseClick(dialog->GetOpenButton(), Qt::LeftButton);
    QTest::mouseClick(dialog->GetChangeButton(), Qt::LeftButton);
    Settle();
    EXPECT_TRUE(boxes.GetTexts().isEmpty());
    EXPECT_EQ(OpenWindows(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainDialogTest, AChangeShowsAtOnceAndADeletionKeepsPositionsRight)
{
    Seed(u"Alpha", u"Production");
    Seed(u"Beta", u"Production");
    Seed(u"Gamma", u"Production");
    CEnvMng::GetInstance().SetString(CEnvMng::kSessionIni, u"ETC", u"LASTUSEDSESSION", u"Production`1");
    Start();
    // Listed in identifier order: positions name sessions through the group list.
    const QXStringArray listed = dialog->GetGroupList().at(u"Production");
    ASSERT_EQ(listed.size(), 3u);
    const QXString first = listed[0], second = listed[1], third = listed[2];
    ASSERT_EQ(Current(), second);

    // The second renamed and moved to a new group: listed there at once.
    WhenModal<CDlgSFTPSSNGen>([](CDlgSFTPSSNGen* d) {
        d->GetNameEdit()->setText("Renamed");
        d->GetGroupBox()->setEditText("Ops");
        QTest::mouseClick(d->GetOkButton(), Qt::LeftButton);
    });
    // The renamed session keeps its identifier and its selection. The group list moves it to "Ops"
    // at once, leaving "Production" with the other two.
    QTest::mouseClick(dialog->GetChangeButton(), Qt::LeftButton);
    Settle();
    EXPECT_EQ(Current(), second);
    EXPECT_EQ(Current(u"disp"), QXString(u"Renamed"));
    EXPECT_EQ(dialog->GetGroupList().at(u"Ops"), QXStringArray{second});
    EXPECT_EQ(dialog->GetGroupList().at(u"Production"), (QXStringArray{first, third}));
    EXPECT_TRUE(apptest::ReadUserFile("env.ini").contains("=Ops"));
    EXPECT_TRUE(apptest::ReadUserFile("session.ini").contains("NAME=Renamed"));

    // The first deleted: gone from the store, the selector and the group list.
    dialog->GetSelector()->Command(u"select", u"Production`0");
    ASSERT_EQ(Current(), first);
    WhenModal<CDlgSFTPSSNGen>([](CDlgSFTPSSNGen* d) { QTest::mouseClick(d->GetDeleteButton(), Qt::LeftButton); });
    QTest::mouseClick(dialog->GetChangeButton(), Qt::LeftButton);
    Settle();
    // Deleting the selected session leaves nothing selected.
    EXPECT_TRUE(Current().IsEmpty());
    EXPECT_EQ(dialog->GetGroupList().at(u"Production"), QXStringArray{third});
    EXPECT_FALSE(apptest::ReadUserFile("session.ini").contains(QString::fromStdString(first.ToUtf8())));

    // The third used last: the next start selects it again.
    dialog->GetSelector()->Command(u"select", u"Production`0");
    ASSERT_EQ(Current(), third);
    QTest::mouseClick(dialog->GetOpenButton(), Qt::LeftButton);
    Settle();
    // Closing the main dialog records the last opened session, so the next Start selects it.
    dialog->close();
    Settle();
    Start();
    EXPECT_EQ(Current(), third);
}

TEST_F(MainDialogTest, ASessionThatCannotBeSavedIsNeitherListedNorOpened)
{
    // A folder where the store's file should be: writing it fails.
    ASSERT_TRUE(QDir().mkpath(apptest::UserFile("session.ini")));
    Start();
    WhenModal<CDlgSFTPSSNGen>([](CDlgSFTPSSNGen* d) {
        d->GetNameEdit()->setText("Lost");
        d->GetHostEdit()->setText("lost.example.com");
        d->GetBasePathEdit()->setText("/");
        QTest::mouseClick(d->GetOkButton(), Qt::LeftButton);
    });
    QTest::mouseClick(dialog->GetNewButton(), Qt::LeftButton);
    Settle();
    EXPECT_EQ(boxes.GetTexts(), QStringList{"The session could not be saved!!"});
    EXPECT_TRUE(Current().IsEmpty());
    EXPECT_EQ(OpenWindows(), 0);
    CEnvMng::GroupList groups;
    // A failed save must leave no trace: no selection, no window and no session in the store.
    EXPECT_TRUE(CEnvMng::GetInstance().ListSessions(groups).empty());
}

TEST_F(MainDialogTest, EveryWayOutClosesTheWindowsAndSavesEverything)
{
    struct Case {
        const char* what;
        std::function<void(CQXSFTPClientDlg&)> leave;
    };
    const Case cases[] = {
        {"close box", [](CQXSFTPClientDlg& d) { d.close(); }},
        {"Exit", [](CQXSFTPClientDlg& d) { QTest::mouseClick(d.GetExitButton(), Qt::LeftButton); }},
        {"Esc", [](CQXSFTPClientDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases run in one test, so the store is reset and the session seeded again for each.
        apptest::ResetStore();
        const QXString id = Seed(u"Web", u"None");
        CEnvMng::GetInstance().SetString(CEnvMng::kSessionIni, u"ETC", u"LASTUSEDSESSION", u"Default`0");
        CQXSFTPClientDlg& dlg = Start();
        dlg.move(40, 30);
        QTest::mouseClick(dlg.GetOpenButton(), Qt::LeftButton);
        Settle();
        QPointer<QWidget> window = CFrameCliMng::GetInstance().Find(id)->m_pWindow;
        // The offline window stores this rectangle as left, top, right, bottom: 210, 160,
        // 210+640=850 and 160+480=640, which is the SAVEFRAMEPOS line checked below.
        window->setGeometry(210, 160, 640, 480);
        bool stepRan = false;
        // The step records whether the session windows were already gone when it ran, so it must
        // run after they close.
        dlg.AddShutdownStep([&]() { stepRan = CFrameCliMng::GetInstance().GetOpenIds().empty(); });
        QSignalSpy finished(&dlg, &QDialog::finished);

        c.leave(dlg);
        Settle();
        // Exactly one finished signal shows the closing routine ran once, whichever way out was
        // taken.
        EXPECT_EQ(finished.count(), 1);
        EXPECT_TRUE(dlg.IsShutDown());
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_TRUE(window.isNull());
        EXPECT_TRUE(stepRan);
        EXPECT_TRUE(apptest::ReadUserFile("session.ini").contains("SAVEFRAMEPOS=210`160`850`640"));
        const QRect rect = dlg.geometry();
        const QString env = apptest::ReadUserFile("env.ini");
        EXPECT_TRUE(env.contains(QStringLiteral("default_startx=%1").arg(rect.x())));
        // default_width holds the right edge (x plus width) and default_height the bottom edge (y
        // plus height).
        EXPECT_TRUE(env.contains(QStringLiteral("default_width=%1").arg(rect.x() + rect.width())));
        EXPECT_TRUE(env.contains(QStringLiteral("default_height=%1").arg(rect.y() + rect.height())));
        // The old dialog is dropped here so the next case's Start builds a fresh one.
        dialog.reset();
    }
}

// A window that will not close (a transfer the user wants to finish).
class StubbornFrame : public QWidget, public ISessionFrame {
public:
    StubbornFrame() { setAttribute(Qt::WA_DeleteOnClose); }
    QWidget* GetFrameWidget() override { return this; }
    void ConnectSession() override {}
    bool stay = true;

protected:
    // While `stay` is set, the close is refused and the window lives on.
    void closeEvent(QCloseEvent* event) override
    {
        if (stay)
            event->ignore();
        else
            event->accept();
    }
};

TEST_F(MainDialogTest, AWindowThatStaysOpenKeepsTheProgramOpen)
{
    Seed(u"Web", u"None");
    CEnvMng::GetInstance().SetString(CEnvMng::kSessionIni, u"ETC", u"LASTUSEDSESSION", u"Default`0");
    QPointer<StubbornFrame> frame;
    CFrameCliMng::GetInstance().SetFrameFactory([&frame](const SessionInfo&, const QString&) -> ISessionFrame* {
        frame = new StubbornFrame();
        return frame;
    });
    Start();
    QTest::mouseClick(dialog->GetOpenButton(), Qt::LeftButton);
    Settle();
    // Esc starts the closing routine, but the window refuses to close, so the main dialog stays
    // open and is not shut down.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    Settle();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->IsShutDown());
    // Once the window accepts closing, the same routine completes and the window is deleted.
    frame->stay = false;
    dialog->close();
    Settle();
    EXPECT_TRUE(dialog->IsShutDown());
    EXPECT_TRUE(frame.isNull());
    CFrameCliMng::GetInstance().SetFrameFactory({});
}

TEST_F(MainDialogTest, EnterEndsNothing)
{
    Seed(u"Web", u"None");
    CEnvMng::GetInstance().SetString(CEnvMng::kSessionIni, u"ETC", u"LASTUSEDSESSION", u"Default`0");
    Start();
    // A dialog that Enter wrongly opened would wait for an answer: note it and close it.
    int unexpected = 0;
    QTimer watchdog;
    // Every 50 ms, any modal widget is counted and closed, so a wrongly opened dialog cannot block
    // the test.
    QObject::connect(&watchdog, &QTimer::timeout, [&unexpected]() {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ++unexpected;
            modal->close();
        }
    });
    watchdog.start(50);
    // Both Return and Enter are sent to the selector, three buttons and the dialog itself. None of
    // them may open, end, or warn about anything.
    for (QWidget* target : std::initializer_list<QWidget*>{dialog->GetSelector(), dialog->GetNewButton(),
                                                           dialog->GetOpenButton(), dialog->GetExitButton(), dialog.get()}) {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
    }
    Settle();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->IsShutDown());
    EXPECT_EQ(OpenWindows(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(unexpected, 0);
    EXPECT_TRUE(boxes.GetTexts().isEmpty());
}

TEST_F(MainDialogTest, LinksOpenTheirAddressOrSayWhyNot)
{
    CEnvMng& env = CEnvMng::GetInstance();
    // BLOG gets an address. DONATE is set empty, so the Donate button must explain what to set
    // instead of opening anything.
    env.SetString(CEnvMng::kNetIni, u"LINKS", u"BLOG", u"https://blog.example.org/qxsftp");
    env.SetString(CEnvMng::kNetIni, u"LINKS", u"DONATE", u"");
    Start();
    QTest::mouseClick(dialog->GetDonateButton(), Qt::LeftButton);
    // The lowercase link name finds its uppercase key in the [LINKS] section.
    dialog->OpenLink("blog");
    dialog->OpenLink("manual"); // the shipped page, in "doc" beside "config"
    struct Case {
        const char16_t* value;
        const char* message;
    };
    // A javascript: address and a relative path climbing out with ".." are both refused, with the
    // value shown in the message.
    for (const Case& c : {Case{u"javascript:alert(1)", "The link address is not valid:\njavascript:alert(1)"},
                          Case{u"../secret.html", "The link address is not valid:\n../secret.html"}}) {
        env.SetString(CEnvMng::kNetIni, u"LINKS", u"MANUAL", c.value);
        dialog->OpenLink("manual");
        EXPECT_EQ(boxes.GetTexts().last(), c.message);
    }
    env.SetString(CEnvMng::kNetIni, u"LINKS", u"MANUAL", u"missing.html");
    dialog->OpenLink("manual");
    EXPECT_TRUE(boxes.GetTexts().last().startsWith("The page was not found:\n"));
    // The Donate click came before all the others, so its message is the first in the list.
    EXPECT_EQ(boxes.GetTexts().first(), "No address is set for this link.\nSet DONATE in the [LINKS] section of net.ini.");
    // Only the blog address and the shipped manual page reached the handler; every refused or
    // missing link opened nothing.
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[0], QUrl("https://blog.example.org/qxsftp"));
    EXPECT_TRUE(catcher.urls[1].isLocalFile());
    EXPECT_TRUE(catcher.urls[1].toLocalFile().endsWith("/doc/manual.html"));
    EXPECT_TRUE(QFileInfo(catcher.urls[1].toLocalFile()).isFile());
}

} // namespace

#include "MainDialogTest.moc"
