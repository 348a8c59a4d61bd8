// One QCoreApplication for a widget-free session test program; the controller's posted
// events need its event loop. Waits for the engine call threads before the registries go.
#include "session/QXEngineCallThread.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "TestExitCode.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    QXEngineCallThread::WaitRetired(std::chrono::seconds(60));
    return qxtest::ExitCode(rc);
}
