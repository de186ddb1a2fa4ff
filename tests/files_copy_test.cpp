// The held data file read from its copy in memory: whatever mix of seeks,
// reads, writes (behind the end too), truncations, replacements and failing
// changes comes, every read gives what the disk holds at the position the
// calls put it, and the disk holds what the calls wrote. Also across the
// copy's room, where the file goes on read from the disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "support/rng.h"
#include "support/session.h"

using namespace testing_support;

namespace {


// What the calls promise: the content and the position.
struct Model {
  std::string Content;
  int64_t At = 0;
  void Write(const std::string& bytes) {
    if (At > int64_t(Content.size())) Content.resize(size_t(At), '\0');
    Content.replace(size_t(At), std::min(bytes.size(), Content.size() - size_t(At)), bytes);
    At += int64_t(bytes.size());
  }
};

std::string Pattern(Rng& rng, uint32_t length) {
  std::string s;
  for (uint32_t i = 0; i < length; ++i) s.push_back(char(rng.Below(256)));
  return s;
}

// "" where both are the same, else where and how they first differ.
std::string FirstDifference(const std::string& disk, const std::string& promised) {
  if (disk == promised) return "";
  size_t at = 0;
  while (at < disk.size() && at < promised.size() && disk[at] == promised[at]) ++at;
  return "the disk holds " + std::to_string(disk.size()) + " bytes, the calls promised " +
         std::to_string(promised.size()) + "; first difference at " + std::to_string(at);
}

struct CopyCase {
  const char* Name;
  uint32_t StartSize;  // bytes the file holds before it is opened
  uint32_t MaxWrite;   // the longest write
  uint32_t MaxSpan;    // how far seeks reach
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.Name; }

class HeldFileCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(HeldFileCopy, ReadsWhatTheDiskHoldsThroughEveryKindOfChange) {
  const CopyCase& c = GetParam();
  WorkFolder folder;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng{seed * 0x5851f42d4c957f2dull};
    Model m;
    m.Content = Pattern(rng, c.StartSize);
    WriteFile("held.xex", m.Content);
    int handle = -1;
    const char* reason = "";
    ASSERT_NE(FileOpenOrCreate("held.xex", &handle, &reason), FileOpenResult::Failed) << reason;
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      switch (rng.Below(9)) {
        case 0: {
          const int64_t to = rng.Below(c.MaxSpan);
          ASSERT_EQ(FileSeek(handle, to, FileFrom::Begin), to);
          m.At = to;
          break;
        }
        case 1: {
          const int64_t by = int64_t(rng.Below(c.MaxSpan)) - int64_t(c.MaxSpan / 2);
          const int64_t want = m.At + by < 0 ? -1 : m.At + by;
          ASSERT_EQ(FileSeek(handle, by, FileFrom::Current), want);
          if (want >= 0) m.At = want;
          break;
        }
        case 2: {
          const int64_t by = -int64_t(rng.Below(uint32_t(m.Content.size()) + 1));
          ASSERT_EQ(FileSeek(handle, by, FileFrom::End), int64_t(m.Content.size()) + by);
          m.At = int64_t(m.Content.size()) + by;
          break;
        }
        case 3:
        case 4: {
          const uint32_t count = rng.Below(64);
          char got[64] = {};
          const uint32_t n = FileRead(handle, got, count);
          const int64_t left = int64_t(m.Content.size()) - m.At;
          const uint32_t want = left <= 0 ? 0 : uint32_t(std::min<int64_t>(left, count));
          ASSERT_EQ(n, want);
          ASSERT_EQ(std::string(got, n), m.Content.substr(size_t(std::min<int64_t>(m.At, int64_t(m.Content.size()))), n));
          m.At += n;
          break;
        }
        case 5: {
          const std::string bytes = Pattern(rng, 1 + rng.Below(c.MaxWrite));
          // Now and then on a full disk: refused, nothing changed.
          const bool full = rng.Below(8) == 0;
          FileFailChangesFromForTest(full ? 1 : 0);
          ASSERT_EQ(FileWrite(handle, bytes.data(), uint32_t(bytes.size())), !full);
          FileFailChangesFromForTest(0);
          if (!full) m.Write(bytes);
          break;
        }
        case 6: {
          ASSERT_TRUE(FileTruncateHere(handle));
          m.Content.resize(size_t(m.At), '\0');
          break;
        }
        case 7: {
          // The whole file replaced: a copy of its head, then new bytes.
          int replacement = -1;
          ASSERT_TRUE(FileReplaceBegin(handle, &replacement));
          const uint32_t kept = rng.Below(uint32_t(m.Content.size()) + 1);
          ASSERT_TRUE(FileCopy(handle, 0, kept, replacement));
          const std::string tail = Pattern(rng, rng.Below(c.MaxWrite));
          ASSERT_TRUE(FileWrite(replacement, tail.data(), uint32_t(tail.size())));
          ASSERT_TRUE(FileReplaceCommit(handle, replacement));
          m.Content = m.Content.substr(0, kept) + tail;
          m.At = int64_t(m.Content.size());  // where the replacement's writing left it
          break;
        }
        case 8:
          ASSERT_TRUE(FileSync(handle));
          break;
      }
      ASSERT_EQ(FileSize(handle), int64_t(m.Content.size()));
      ASSERT_EQ(FileSeek(handle, 0, FileFrom::Current), m.At);
      ASSERT_EQ(FirstDifference(ReadFile("held.xex"), m.Content), "");
    }
    FileClose(handle);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HeldFileCopy,
    ::testing::Values(CopyCase{"SmallFile", 40, 24, 120},
                      // Grows past the copy's room and shrinks back under it.
                      CopyCase{"AcrossTheRoom", 16000, 900, 17500},
                      // Larger than the room from its open on.
                      CopyCase{"LargerThanTheRoom", 20000, 64, 21000}),
    [](const auto& info) { return std::string(info.param.Name); });

// Two holders of one name: the second open is refused while the first holds
// it, and a reader opened after the holder let go reads what it wrote.
TEST(HeldFileCopy, AReaderAfterTheHolderReadsWhatItWrote) {
  WorkFolder folder;
  int holder = -1, other = -1;
  const char* reason = "";
  ASSERT_NE(FileOpenOrCreate("held.xex", &holder, &reason), FileOpenResult::Failed);
  ASSERT_TRUE(FileWrite(holder, "abcdef", 6));
  EXPECT_EQ(FileOpenReadOnly("held.xex", &other, &reason), FileOpenResult::Failed);
  FileClose(holder);
  ASSERT_NE(FileOpenReadOnly("held.xex", &other, &reason), FileOpenResult::Failed) << reason;
  char got[8] = {};
  ASSERT_EQ(FileSeek(other, 2, FileFrom::Begin), 2);
  EXPECT_EQ(FileRead(other, got, 8), 4u);
  EXPECT_EQ(std::string(got, 4), "cdef");
  EXPECT_EQ(FileSize(other), 6);
  FileClose(other);
}

}  // namespace
