// One QApplication for a test program, on the offscreen platform unless told otherwise.
#include "controls/QXResMngr.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The resources come from the source tree, whatever the caller's environment says.
    unsetenv("QXSFTP_HOME");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    QXResMngr::DestroyInstance();
    return rc;
}
