// One running program per settings folder: a second start hands over to the first and
// ends, a socket left by a killed program is taken over, another settings folder runs its
// own program. The later starts are the real qxsftp.
#include "AppTestSupport.h"

#include "app/CQXSFTPClientDlg.h"
#include "platform/SingleInstance.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <csignal>

namespace {

// qxsftp with its own settings folder, offscreen.
std::unique_ptr<QProcess> startProgram(const QString& home)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QXSFTP_HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(QXSFTP_PROGRAM), QStringList{});
    EXPECT_TRUE(process->waitForStarted(5000));
    return process;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

TEST(SingleInstanceTest, ASecondStartHandsOverAndEnds)
{
    QTemporaryDir home;
    SingleInstance first(home.filePath("user"));
    ASSERT_EQ(first.Start(), SingleInstance::Result::First);
    EXPECT_TRUE(QFileInfo(first.GetSocketPath()).exists());
    EXPECT_EQ(QFileInfo(home.filePath("user")).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    QSignalSpy activated(&first, &SingleInstance::activateRequested);

    auto second = startProgram(home.path());
    // The event loop must run here: the first answers the second from it.
    ASSERT_TRUE(waitFor([&] { return second->state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(activated.count(), 1);
}

TEST(SingleInstanceTest, ASocketLeftByAKilledProgramIsTakenOver)
{
    QTemporaryDir home;
    const QString socket = home.filePath("user/instance.sock");
    auto crashed = startProgram(home.path());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(socket); }, 15000));
    crashed->kill(); // SIGKILL: no clean-up
    ASSERT_TRUE(crashed->waitForFinished(5000));
    ASSERT_TRUE(QFileInfo::exists(socket));

    SingleInstance next(home.filePath("user"));
    EXPECT_EQ(next.Start(), SingleInstance::Result::First);
    // And it is live: a third start hands over to it.
    QSignalSpy activated(&next, &SingleInstance::activateRequested);
    auto third = startProgram(home.path());
    ASSERT_TRUE(waitFor([&] { return third->state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_EQ(activated.count(), 1);
}

TEST(SingleInstanceTest, AnotherSettingsFolderRunsItsOwnProgram)
{
    QTemporaryDir homeA, homeB;
    SingleInstance first(homeA.filePath("user"));
    ASSERT_EQ(first.Start(), SingleInstance::Result::First);
    QSignalSpy activated(&first, &SingleInstance::activateRequested);
    auto other = startProgram(homeB.path());
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(homeB.filePath("user/instance.sock")); }, 15000));
    QTest::qWait(300);
    EXPECT_EQ(other->state(), QProcess::Running);
    EXPECT_EQ(activated.count(), 0);
    other->kill();
    other->waitForFinished(5000);
}

TEST(ProgramTest, EndedFromOutsideItClosesAsTheCloseBoxDoes)
{
    for (int number : {SIGTERM, SIGINT}) {
        QTemporaryDir home;
        auto program = startProgram(home.path());
        const QString socket = home.filePath("user/instance.sock");
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(socket); }, 15000));
        ::kill(static_cast<pid_t>(program->processId()), number);
        ASSERT_TRUE(program->waitForFinished(10000));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << number;
        EXPECT_EQ(program->exitCode(), 0) << number;
        // The closing routine ran: the main window's rectangle is stored, the socket gone.
        QFile env(home.filePath("user/env.ini"));
        ASSERT_TRUE(env.open(QIODevice::ReadOnly)) << number;
        EXPECT_TRUE(env.readAll().contains("default_width=")) << number;
        EXPECT_FALSE(QFileInfo::exists(socket)) << number;
    }
}

TEST(SingleInstanceTest, BringingForwardRestoresAMinimisedMainWindow)
{
    apptest::ResetStore();
    CQXSFTPClientDlg dialog;
    dialog.showMinimized();
    apptest::Settle();
    ASSERT_TRUE(dialog.isMinimized());
    dialog.BringForward();
    apptest::Settle();
    EXPECT_FALSE(dialog.isMinimized());
    EXPECT_TRUE(dialog.isVisible());
    dialog.Shutdown(true);
}

} // namespace
