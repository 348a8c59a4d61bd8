// One QApplication for a test program, on the offscreen platform unless told otherwise.
// The program's places point at a private home whose config and images are the source
// tree's, whatever the caller's environment or the build tree's layout.
#include "common/CQXDirMng.h"
#include "controls/QXResMngr.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestExitCode.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QTemporaryDir home;
    const QString source = QStringLiteral(QX_SOURCE_DIR "/resources");
    if (!home.isValid() || !QDir(home.path()).mkdir(QStringLiteral("res"))
        || !QFile::link(source + QStringLiteral("/config"), home.path() + QStringLiteral("/config"))
        || !QFile::link(source + QStringLiteral("/img"), home.path() + QStringLiteral("/res/img"))) {
        std::fprintf(stderr, "cannot prepare a program home for the tests\n");
        return 1;
    }
    setenv("QXSFTP_HOME", home.path().toUtf8().constData(), 1);
    CQXDirMng::GetInstance().Refresh();
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    QXResMngr::DestroyInstance();
    return qxtest::ExitCode(rc);
}
