#pragma once

#include <gtest/gtest.h>

#include <cstdio>

namespace qxtest {

// ctest shows a program that ends with this code as skipped (SKIP_RETURN_CODE).
constexpr int kSkippedExitCode = 77;

// The exit code of a test program from RUN_ALL_TESTS' result: a run in which
// tests were skipped and none failed is reported as skipped, so tests whose
// server could not start never look like passes. A code rather than a text
// pattern: a pattern would also hide a failure found after it was printed
// (a leak report at exit).
inline int ExitCode(int runResult) {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (runResult != 0 || unit.skipped_test_count() == 0) return runResult;
    std::printf("qxtest: %d of %d tests skipped\n", unit.skipped_test_count(), unit.test_to_run_count());
    std::fflush(stdout);
    return kSkippedExitCode;
}

}  // namespace qxtest
