// main of the test programs without one of their own.
#include <gtest/gtest.h>

#include "TestExitCode.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return qxtest::ExitCode(RUN_ALL_TESTS());
}
