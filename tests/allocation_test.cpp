// netsetup allocates nothing: every buffer lives in the state block. This
// program replaces the allocation functions and counts the calls made while
// a scripted session runs (start-up, "1", "0"), leaving out the calls of the
// virtual hub and its FT232, which are the peer and not netsetup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "state.h"
#include "support/session.h"

#if defined(__SANITIZE_ADDRESS__)
#define NETSETUP_COUNT_ALLOCATIONS 0
#else
#define NETSETUP_COUNT_ALLOCATIONS 1
#endif

namespace {
bool counting = false;
int coreAllocations = 0;

[[maybe_unused]] void Note() {
  if (counting && !vft::InsidePeer()) ++coreAllocations;
}
}  // namespace

#if NETSETUP_COUNT_ALLOCATIONS
// glibc's own allocator stays behind these; only the calls are counted.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

extern "C" void* malloc(size_t n) {
  Note();
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
  Note();
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
  Note();
  return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }
#endif

namespace {

using namespace testing_support;

TEST(Allocation, AScriptedSessionAllocatesNothing) {
#if !NETSETUP_COUNT_ALLOCATIONS
  GTEST_SKIP() << "the sanitizers own the allocator";
#endif
  WorkFolder folder;
  FreshProcess();
  hubsim::VirtualHub hub;
  hub.Attach();
  counting = true;
  bool ended = RunNetsetupSession("1\n0\n");
  counting = false;
  ASSERT_TRUE(ended);
  EXPECT_EQ(coreAllocations, 0);
}

TEST(Allocation, TheCountingSeesAnAllocation) {
#if !NETSETUP_COUNT_ALLOCATIONS
  GTEST_SKIP() << "the sanitizers own the allocator";
#endif
  coreAllocations = 0;
  (void)vft::InsidePeer();  // its first call builds the converter, which allocates
  counting = true;
  void* volatile p = std::malloc(16);
  counting = false;
  std::free(p);
  EXPECT_EQ(coreAllocations, 1);
  coreAllocations = 0;
}

TEST(StateBlock, StaysUnderEightKibibytes) { EXPECT_LT(sizeof(StateBlock), 8u * 1024u); }

}  // namespace
