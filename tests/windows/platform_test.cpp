// The Windows platform layer on its own, under a real console and real files:
// cells read back from the console, the 4096-cell fill, the cursor, line-mode
// reads of at most the asked count, the files' exclusive open, create-only-
// when-absent and the replacement, and the settle delay's length.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/sleep.h"
#include "platform/windows/timer.h"

namespace {

std::string Cells(int column, int row, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s.push_back(char(ConsoleCell(column + i, row)));
  return s;
}

void Write(const std::string& text) {
  ConsoleWrite(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
}

// --- Console -----------------------------------------------------------------

class WindowsConsole : public ::testing::Test {
 protected:
  void SetUp() override { ConsoleResetForTest(80); }
};

TEST_F(WindowsConsole, BytesLandInTheirCellsAsWritten) {
  ConsoleSetCursor(3, 2);
  // Byte fields: CP437 glyph bytes and control bytes other than the ones
  // processed output acts on stay in their cells; ESC is one of them.
  Write(std::string("A\x81\xDB\x1B[2J\x01", 8));
  EXPECT_EQ(Cells(3, 2, 8), std::string("A\x81\xDB\x1B[2J\x01", 8));
  EXPECT_EQ(ConsoleCursorColumn(), 11);
  EXPECT_EQ(ConsoleCursorRow(), 2);
}

TEST_F(WindowsConsole, CrAndLfMoveTheCursorAndTextWrapsAtTheEdge) {
  Write("ab\r\ncd");
  EXPECT_EQ(Cells(0, 0, 2), "ab");
  EXPECT_EQ(Cells(0, 1, 2), "cd");
  ConsoleSetCursor(78, 5);
  Write("xyz");
  EXPECT_EQ(Cells(78, 5, 2), "xy");
  EXPECT_EQ(Cells(0, 6, 1), "z");
}

TEST_F(WindowsConsole, FillCoversExactly4096CellsFromTheTopLeft) {
  ConsoleSetCursor(0, 51);
  Write(std::string(80, 'k'));
  ConsoleSetCursor(7, 7);
  ConsoleFill(' ', 4096);
  // 4096 cells at 80 columns: rows 0 to 50 and 16 cells of row 51.
  EXPECT_EQ(Cells(0, 50, 80), std::string(80, ' '));
  EXPECT_EQ(Cells(0, 51, 17), std::string(16, ' ') + "k");
  EXPECT_EQ(Cells(79, 51, 1), "k");
  EXPECT_EQ(ConsoleCursorColumn(), 7) << "a fill does not move the cursor";
  ConsoleFill(0, 4096);
  EXPECT_EQ(Cells(0, 0, 3), std::string(3, '\0'));
}

TEST_F(WindowsConsole, ReadsTakeAtMostTheAskedCountOfOneLine) {
  const char input[] = "12345\nx\n";
  ConsoleScriptInput(input, sizeof input - 1);
  uint8_t buffer[16];
  uint32_t got = 0;
  ASSERT_TRUE(ConsoleReadLine(buffer, 3, &got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "123");
  ASSERT_TRUE(ConsoleReadLine(buffer, 3, &got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "45\r");
  ASSERT_TRUE(ConsoleReadLine(buffer, 3, &got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "\n");
  ASSERT_TRUE(ConsoleReadLine(buffer, 16, &got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "x\r\n");
  EXPECT_FALSE(ConsoleReadLine(buffer, 16, &got)) << "the end of input";
  // The echo: each line where the cursor was, the cursor then on the next.
  EXPECT_EQ(Cells(0, 0, 5), "12345");
  EXPECT_EQ(Cells(0, 1, 1), "x");
  EXPECT_EQ(ConsoleCursorRow(), 2);
}

TEST_F(WindowsConsole, CodePageGlyphsAreTheConsolesOwn) {
  EXPECT_EQ(Cp437Glyph(0x81), 0x00FCu);
  EXPECT_EQ(Cp437Glyph(0xDB), 0x2588u);
  EXPECT_EQ(Cp437Glyph(0x01), 0x263Au);
  EXPECT_EQ(Cp437Glyph(0x00), uint32_t(' '));
  EXPECT_EQ(Cp437FromCodePoint(0x00FC), 0x81);
  EXPECT_EQ(Cp437FromCodePoint(0x4E2D), '?');
}

// --- Files -------------------------------------------------------------------

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetCurrentDirectoryA(MAX_PATH, previous_);
    path_ = std::string(folder) + "netsetup-files-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path_.c_str(), nullptr);
    SetCurrentDirectoryA(path_.c_str());
  }
  void TearDown() override {
    for (const char* name : {"data.xex", "data.xex.new"}) DeleteFileA(name);
    SetCurrentDirectoryA(previous_);
    RemoveDirectoryA(path_.c_str());
  }
  static std::string Content(int handle) {
    std::string s(size_t(FileSize(handle)), '\0');
    FileSeek(handle, 0, FileFrom::Begin);
    s.resize(FileRead(handle, s.data(), uint32_t(s.size())));
    return s;
  }
  static bool Exists(const char* name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }
  static void Put(const char* name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }

  std::string path_;
  char previous_[MAX_PATH];
};

TEST_F(WindowsFiles, CreatedOnlyWhenAbsentAndNeverTruncated) {
  int h = -1;
  const char* reason = "";
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Created);
  ASSERT_TRUE(FileWrite(h, "abc", 3));
  FileClose(h);
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
  EXPECT_EQ(Content(h), "abc");
  FileClose(h);
}

TEST_F(WindowsFiles, ASecondOpenIsRefusedWhileTheFirstHoldsTheFile) {
  int first = -1, second = -1;
  const char* reason = "";
  ASSERT_EQ(FileOpenOrCreate("data.xex", &first, &reason), FileOpenResult::Created);
  EXPECT_EQ(FileOpenOrCreate("data.xex", &second, &reason), FileOpenResult::Failed);
  EXPECT_STREQ(reason, "in use by another netsetup");
  // Nothing else gets in either: the file is held without sharing.
  EXPECT_FALSE(std::ifstream("data.xex").is_open());
  FileClose(first);
  ASSERT_EQ(FileOpenOrCreate("data.xex", &second, &reason), FileOpenResult::Opened);
  FileClose(second);
}

TEST_F(WindowsFiles, AFolderByTheNameGetsItsReason) {
  CreateDirectoryA("data.xex", nullptr);
  int h = -1;
  const char* reason = "";
  EXPECT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Failed);
  EXPECT_STREQ(reason, "is a directory");
  RemoveDirectoryA("data.xex");
}

TEST_F(WindowsFiles, SeekTruncateAndPositionedCopy) {
  int h = -1;
  const char* reason = "";
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Created);
  ASSERT_TRUE(FileWrite(h, "0123456789", 10));
  EXPECT_EQ(FileSeek(h, -3, FileFrom::End), 7);
  ASSERT_TRUE(FileTruncateHere(h));
  EXPECT_EQ(FileSize(h), 7);
  EXPECT_TRUE(FileSync(h));
  FileClose(h);
}

TEST_F(WindowsFiles, TheReplacementTakesTheFilesPlaceAndStaysHeld) {
  int h = -1, r = -1;
  const char* reason = "";
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Created);
  ASSERT_TRUE(FileWrite(h, "AAAAbbbbCCCC", 12));
  FileSeek(h, 5, FileFrom::Begin);
  ASSERT_TRUE(FileReplaceBegin(h, &r));
  EXPECT_TRUE(Exists("data.xex.new"));
  ASSERT_TRUE(FileCopy(h, 0, 4, r));
  ASSERT_TRUE(FileCopy(h, 8, 4, r));
  EXPECT_EQ(FileSeek(h, 0, FileFrom::Current), 5) << "a copy leaves the source's position alone";
  ASSERT_TRUE(FileReplaceCommit(h, r));
  EXPECT_FALSE(Exists("data.xex.new"));
  EXPECT_EQ(Content(h), "AAAACCCC") << "the same handle number is the new file";
  int other = -1;
  EXPECT_EQ(FileOpenOrCreate("data.xex", &other, &reason), FileOpenResult::Failed) << "still held after the rename";
  FileClose(h);
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
  EXPECT_EQ(Content(h), "AAAACCCC");
  FileClose(h);
}

TEST_F(WindowsFiles, AnAbandonedOrLeftOverReplacementIsGoneAndTheFileUnchanged) {
  int h = -1, r = -1;
  const char* reason = "";
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Created);
  ASSERT_TRUE(FileWrite(h, "keep", 4));
  ASSERT_TRUE(FileReplaceBegin(h, &r));
  ASSERT_TRUE(FileWrite(r, "half", 4));
  FileReplaceAbandon(h, r);
  EXPECT_FALSE(Exists("data.xex.new"));
  EXPECT_EQ(Content(h), "keep");
  FileClose(h);
  // A crash before the rename leaves the replacement beside the file: the
  // next open keeps the old content and removes the leftover.
  Put("data.xex.new", "half");
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
  EXPECT_FALSE(Exists("data.xex.new"));
  EXPECT_EQ(Content(h), "keep");
  FileClose(h);
}

// A deletion's replacement, killed before each of its file changes in turn
// (TerminateProcess, as a crash or a power cut between two calls would end
// it): the file then holds the old content or the new, never a mix, and the
// next open finds it whole and without a leftover beside it. The child is
// this program again, running only the case below.
constexpr char CrashAtVariable[] = "NETSETUP_CRASH_AT";
constexpr char Old[] = "AAAAbbbbCCCC";
constexpr char New[] = "AAAACCCC";

TEST(WindowsFilesCrash, ReplacementInAChild) {
  char at[16];
  if (GetEnvironmentVariableA(CrashAtVariable, at, sizeof at) == 0) GTEST_SKIP() << "runs as the child only";
  int h = -1, r = -1;
  const char* reason = "";
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
  FileCrashBeforeChangeForTest(uint32_t(std::atoi(at)));
  bool done = FileReplaceBegin(h, &r) && FileCopy(h, 0, 4, r) && FileCopy(h, 8, 4, r) && FileReplaceCommit(h, r);
  FileCrashBeforeChangeForTest(0);
  EXPECT_TRUE(done);
  FileClose(h);
}

TEST_F(WindowsFiles, AReplacementCutShortAtAnyChangeLeavesTheOldOrTheNewContent) {
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string command = std::string("\"") + self + "\" --gtest_filter=WindowsFilesCrash.ReplacementInAChild";
  bool sawNew = false;
  for (int n = 1;; ++n) {
    Put("data.xex", Old);
    DeleteFileA("data.xex.new");
    SetEnvironmentVariableA(CrashAtVariable, std::to_string(n).c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // the child's own report is not wanted
    PROCESS_INFORMATION child{};
    std::string line = command;
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    SetEnvironmentVariableA(CrashAtVariable, nullptr);
    int h = -1;
    const char* reason = "";
    ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened) << "killed before change " << n;
    std::string content = Content(h);
    FileClose(h);
    EXPECT_TRUE(content == Old || content == New) << "killed before change " << n << ": " << content;
    EXPECT_FALSE(Exists("data.xex.new")) << "killed before change " << n;
    if (code == 0) {
      // The child ran to its end: every change had its turn.
      EXPECT_EQ(content, New);
      break;
    }
    sawNew = sawNew || content == New;
    ASSERT_LT(n, 20) << "the replacement never ran to its end";
  }
  EXPECT_TRUE(sawNew) << "a kill after the rename keeps the new content";
}

// --- Settle delay ------------------------------------------------------------

// The pause keeps its length for both variants; Windows' 15.6 ms tick must
// not stretch the short one. Bounds are loose: a shared machine under Wine.
TEST(WindowsPause, BothVariantsKeepTheirLength) {
  for (uint64_t ns : {uint64_t(0xFFFFFF), uint64_t(0x1FFFFF)}) {
    uint64_t start = PerformanceCounterNanoseconds();
    for (int i = 0; i < 10; ++i) SleepNanoseconds(ns);
    uint64_t each = (PerformanceCounterNanoseconds() - start) / 10;
    EXPECT_GE(each, ns) << "never shorter than asked";
    EXPECT_LT(each, ns + 5000000) << "not stretched to the system tick: " << each << " ns for " << ns;
  }
}

}  // namespace
