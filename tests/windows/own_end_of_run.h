// For test programs that start themselves again as children: GoogleTest has
// taken the name of its end-of-run file (TEST_PREMATURE_EXIT_FILE) by the
// time the tests begin, so the name is taken out of the environment the
// children inherit. A child that ran to its own end would otherwise remove
// the parent's file, and a parent that then exited part-way would pass.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

namespace testing_support {

class ChildrenKeepOutOfTheEndOfRunFile : public ::testing::Environment {
 public:
  void SetUp() override { SetEnvironmentVariableA("TEST_PREMATURE_EXIT_FILE", nullptr); }
};

inline ::testing::Environment* const childrenKeepOut =
    ::testing::AddGlobalTestEnvironment(new ChildrenKeepOutOfTheEndOfRunFile);

}  // namespace testing_support
