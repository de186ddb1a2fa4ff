// A GoogleTest program that ends as a test program at fault might: part-way
// with status 0, at its end with a failure, or whole. The test list runs it
// through the end-of-run check to show that only the whole run passes.
#include <gtest/gtest.h>

#include <cstdlib>

TEST(GtestEndProbe, ExitsWithZeroPartWay) {
  std::exit(0);  // as a mutant that ends the process inside a test would
}

TEST(GtestEndProbe, FailsAtItsEnd) { ADD_FAILURE() << "a failure, reported at the end of the run"; }

TEST(GtestEndProbe, PassesToItsEnd) { SUCCEED(); }
