// The Windows platform layer on its own, under a real console and real files:
// cells read back from the console, the 4096-cell fill, the cursor, line-mode
// reads of at most the asked count, the files' exclusive open, create-only-
// when-absent and the replacement, and the settle delay's length.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sleep.h"
#include "platform/windows/console_hooks.h"
#include "platform/windows/files_hooks.h"
#include "platform/windows/process_events.h"
#include "platform/windows/timer.h"
// This target links no test support library: these headers stand alone.
#include "../support/other_program.h"
#include "../support/self_child.h"
#include "own_end_of_run.h"

namespace {

using testing_support::Opener;
using testing_support::OtherProgram;
using testing_support::RunTestInChild;
using testing_support::ShareAll;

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

// What a real console's line-mode read can return and Wine's cannot: success
// with no characters, as Ctrl+C leaves a read on some Windows versions. Such
// a read is made again; once the end is asked for it is never taken as a
// line, and an end asked while the layer waits after it ends the wait.
struct ConsoleRead {
  const char* text;  // null: the read succeeds with no characters
  bool askEnd;       // the control handler asks for the end as the read returns
};
struct EmptyReadCase {
  const char* name;
  std::vector<ConsoleRead> reads;
  bool askDuringWait;   // asked from another thread while the layer waits
  const char* line;     // the line handed out, or null: the program ended
};
void PrintTo(const EmptyReadCase& c, std::ostream* os) { *os << c.name; }

const EmptyReadCase EmptyReads[] = {
    {"AnEmptyReadIsReadAgain", {{nullptr, false}, {"7\r\n", false}}, false, "7\r\n"},
    {"SeveralInARow", {{nullptr, false}, {nullptr, false}, {nullptr, false}, {"12\r\n", false}}, false, "12\r\n"},
    {"AfterTheAskedEndTheProgramEnds", {{nullptr, true}, {"7\r\n", false}}, false, nullptr},
    {"ALineAsTheEndIsAskedIsNotActedOn", {{"7\r\n", true}}, false, nullptr},
    {"AnEndAskedDuringTheWaitEndsIt", {{nullptr, false}, {"7\r\n", false}}, true, nullptr},
};

const EmptyReadCase* emptyReadCase = nullptr;
std::atomic<size_t> readsMade = 0;
std::jmp_buf consoleEnded;
void CatchConsoleEnd(int) { std::longjmp(consoleEnded, 1); }

BOOL ScriptedConsoleRead(HANDLE, void* buffer, DWORD max, DWORD* read) {
  *read = 0;
  if (readsMade >= emptyReadCase->reads.size()) return FALSE;
  const ConsoleRead& r = emptyReadCase->reads[readsMade++];
  if (r.text) {
    *read = DWORD(std::strlen(r.text)) < max ? DWORD(std::strlen(r.text)) : max;
    std::memcpy(buffer, r.text, *read);
  }
  if (r.askEnd) {
    // The read has returned: the handler asks, as on its own thread.
    ProcessInSafeWait(false);
    ProcessControlEventForTest(CTRL_C_EVENT);
  }
  return TRUE;
}

class EmptyConsoleRead : public WindowsConsole, public ::testing::WithParamInterface<EmptyReadCase> {
 protected:
  void TearDown() override {
    SetProcessExitHookForTest(nullptr);
    ConsoleResetForTest(80);
    ProcessResetEndForTest(3000, 300);
  }
};

TEST_P(EmptyConsoleRead, IsReadAgainAndNeverALineOnceTheEndIsAsked) {
  const EmptyReadCase& c = GetParam();
  emptyReadCase = &c;
  readsMade = 0;
  ProcessResetEndForTest(0, 0);
  // A wait that only the request can end when one comes from another thread.
  ConsoleReadHookForTest(ScriptedConsoleRead, c.askDuringWait ? 60000 : 0);
  std::thread handler;
  if (c.askDuringWait)
    handler = std::thread([] {
      while (readsMade == 0) Sleep(1);
      Sleep(20);
      ProcessControlEventForTest(CTRL_C_EVENT);
    });
  SetProcessExitHookForTest(CatchConsoleEnd);
  uint8_t buffer[16];
  uint32_t got = 0;
  volatile bool ended = true;
  volatile bool read = false;
  if (setjmp(consoleEnded) == 0) {
    read = ConsoleReadLine(buffer, sizeof buffer, &got);
    ended = false;
  }
  if (handler.joinable()) handler.join();
  if (c.line) {
    EXPECT_FALSE(ended);
    EXPECT_TRUE(read);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), c.line);
    EXPECT_EQ(readsMade, c.reads.size()) << "each empty read made again";
  } else {
    EXPECT_TRUE(ended) << "handed out " << std::string(reinterpret_cast<char*>(buffer), got);
    // No read after the one the end was asked at (or the one the wait followed).
    size_t last = 1;
    while (!c.askDuringWait && !c.reads[last - 1].askEnd) ++last;
    EXPECT_EQ(readsMade, last);
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, EmptyConsoleRead, ::testing::ValuesIn(EmptyReads),
                         [](const ::testing::TestParamInfo<EmptyReadCase>& info) { return std::string(info.param.name); });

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
    // A folder of an earlier run under the same process number starts empty.
    RemoveFiles();
  }
  static void RemoveFiles() {
    for (const char* name : {"data.xex", "data.xex.new", "data.xex.done", "data.xex.new-77-1"}) {
      SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(name);
    }
  }
  void TearDown() override {
    RemoveFiles();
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

// Any other program that holds the file (an editor, a sync client) is named
// as such: only a netsetup is called one.
TEST_F(WindowsFiles, AFileHeldByAnotherProgramIsSaidToBe) {
  HANDLE other = CreateFileA("data.xex", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  int h = -1;
  const char* reason = "";
  EXPECT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Failed);
  EXPECT_STREQ(reason, "in use by another program");
  CloseHandle(other);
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

// A leftover replacement that stays where it is (another program holds it
// with no sharing, with every sharing, or only for its attributes, or it is
// read-only) does not send the change to the move in place: the replacement
// takes a name of its own, takes the file's place, and is gone after it; the
// next start removes such a name where a crash left it.
TEST_F(WindowsFiles, ALeftoverThatStaysGetsTheReplacementANameOfItsOwn) {
  struct Case {
    const char* what;
    DWORD access, share;  // of the other program's handle; 0, 0 and no handle: read-only
    bool readOnly;
  };
  const Case cases[] = {
      {"held without sharing", GENERIC_READ, 0, false},
      {"held with every sharing", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
      {"held for its attributes only", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
       false},
      {"read-only", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("data.xex", "AAAAbbbbCCCC");
    Put("data.xex.new", "left");
    HANDLE other = INVALID_HANDLE_VALUE;
    if (c.readOnly) {
      ASSERT_TRUE(SetFileAttributesA("data.xex.new", FILE_ATTRIBUTE_READONLY));
    } else {
      other = CreateFileA("data.xex.new", c.access, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(other, INVALID_HANDLE_VALUE);
    }
    int h = -1, r = -1;
    const char* reason = "";
    ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened) << reason;
    ASSERT_TRUE(FileReplaceBegin(h, &r)) << "the change would be moved in place";
    ASSERT_TRUE(FileCopy(h, 0, 4, r));
    ASSERT_TRUE(FileCopy(h, 8, 4, r));
    ASSERT_TRUE(FileReplaceCommit(h, r));
    EXPECT_EQ(Content(h), "AAAACCCC");
    FileClose(h);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    SetFileAttributesA("data.xex.new", FILE_ATTRIBUTE_NORMAL);
    DeleteFileA("data.xex.new");
    // Nothing of the replacement beside the file (the pattern also matches
    // the file itself).
    std::string beside;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("data.xex*", &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        if (std::string(found.cFileName) != "data.xex") beside += std::string(found.cFileName) + " ";
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    EXPECT_EQ(beside, "");
  }
  // A replacement under a name of its own that a crash left: incomplete,
  // dropped by the next start, and seen as a side file until then.
  Put("data.xex.new-77-1", "half");
  EXPECT_TRUE(FileSideFileLeft("data.xex"));
  int h = -1;
  const char* reason = "";
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
  EXPECT_FALSE(Exists("data.xex.new-77-1"));
  EXPECT_EQ(Content(h), "AAAACCCC");
  FileClose(h);
  EXPECT_FALSE(FileSideFileLeft("data.xex"));
}

// What is reported durable was flushed: a sync flushes the file, a
// replacement flushes the new content before it is marked complete and the
// rewritten file once it holds it.
TEST_F(WindowsFiles, EachDurableStepIsFlushed) {
  int h = -1, r = -1;
  const char* reason = "";
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Created);
  ASSERT_TRUE(FileWrite(h, "AAAAbbbbCCCC", 12));
  uint32_t before = FileFlushesForTest();
  ASSERT_TRUE(FileSync(h));
  EXPECT_EQ(FileFlushesForTest() - before, 1u) << "a sync";
  before = FileFlushesForTest();
  ASSERT_TRUE(FileReplaceBegin(h, &r));
  ASSERT_TRUE(FileCopy(h, 0, 4, r));
  EXPECT_EQ(FileFlushesForTest(), before) << "nothing is durable before the commit";
  ASSERT_TRUE(FileReplaceCommit(h, r));
  // The new content, its rename to the complete name, the rewritten file.
  EXPECT_EQ(FileFlushesForTest() - before, 3u);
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
  bool sawNew = false;
  for (int n = 1;; ++n) {
    Put("data.xex", Old);
    DeleteFileA("data.xex.new");
    SetEnvironmentVariableA(CrashAtVariable, std::to_string(n).c_str());
    DWORD code = 0;
    ASSERT_TRUE(RunTestInChild("WindowsFilesCrash.ReplacementInAChild", &code));
    SetEnvironmentVariableA(CrashAtVariable, nullptr);
    int h = -1;
    const char* reason = "";
    ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened) << "killed before change " << n;
    std::string content = Content(h);
    EXPECT_TRUE(content == Old || content == New) << "killed before change " << n << ": " << content;
    EXPECT_FALSE(Exists("data.xex.new")) << "killed before change " << n;
    EXPECT_FALSE(Exists("data.xex.done")) << "killed before change " << n;
    // The next change lands in the file and stays there.
    FileSeek(h, 0, FileFrom::End);
    ASSERT_TRUE(FileWrite(h, "z", 1));
    FileClose(h);
    ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
    EXPECT_EQ(Content(h), content + "z") << "killed before change " << n;
    FileClose(h);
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

// Other programs (indexers, virus scanners, backup and sync clients) open a
// file the moment it changes. At each step of a replacement one tries the
// data file and both side files; it gets none of them, the replacement
// completes, and the next change still lands in the file.
const Opener Openers[] = {
    {"ReadOnlyFullSharingHeldPastTheEnd", GENERIC_READ, ShareAll, false},
    {"ReadOnlyFullSharingLetGoMidway", GENERIC_READ, ShareAll, true},
    {"ReadWriteWithSharingHeldPastTheEnd", GENERIC_READ | GENERIC_WRITE, ShareAll, false},
    {"ReadWriteWithSharingLetGoMidway", GENERIC_READ | GENERIC_WRITE, ShareAll, true},
    {"AttributesOnlyHeldPastTheEnd", FILE_READ_ATTRIBUTES, ShareAll, false},
};

OtherProgram other;

void OtherProgramAt(uint32_t change) {
  if (other.Turn(change)) other.Open({"data.xex", "data.xex.new", "data.xex.done"});
}

class OtherPrograms : public WindowsFiles, public ::testing::WithParamInterface<Opener> {};

TEST_P(OtherPrograms, NeverGetInAndTheReplacementCompletesAtEveryStep) {
  for (uint32_t at = 1;; ++at) {
    Put("data.xex", Old);
    int h = -1, r = -1;
    const char* reason = "";
    ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
    other = OtherProgram::Before(GetParam(), at);
    FileCrashBeforeChangeForTest(0);
    FileBeforeChangeHookForTest(OtherProgramAt);
    bool done = FileReplaceBegin(h, &r) && FileCopy(h, 0, 4, r) && FileCopy(h, 8, 4, r) && FileReplaceCommit(h, r);
    uint32_t changes = FileChangesForTest();
    FileBeforeChangeHookForTest(nullptr);
    EXPECT_TRUE(done) << "other program at change " << at;
    EXPECT_EQ(other.gotIn, 0u) << "other program at change " << at;
    EXPECT_EQ(Content(h), New) << "other program at change " << at;
    FileSeek(h, 0, FileFrom::End);
    EXPECT_TRUE(FileWrite(h, "z", 1));
    other.LetGo();
    FileClose(h);
    EXPECT_FALSE(Exists("data.xex.new"));
    EXPECT_FALSE(Exists("data.xex.done"));
    ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
    EXPECT_EQ(Content(h), std::string(New) + "z") << "other program at change " << at;
    FileClose(h);
    if (at >= changes) break;
  }
}

INSTANTIATE_TEST_SUITE_P(EachOpener, OtherPrograms, ::testing::ValuesIn(Openers),
                         [](const ::testing::TestParamInfo<Opener>& info) { return std::string(info.param.name); });

// The reproduction of a scanner as it meets the file: a thread that opens
// the data file with full sharing whenever a side file is there, and holds
// it 50 ms when it gets in. Deletions run one after another meanwhile.
TEST_F(WindowsFiles, AWatcherOpeningTheFileWheneverASideFileAppearsNeverGetsIn) {
  volatile LONG stop = 0;
  volatile LONG gotIn = 0;
  std::thread watcher([&] {
    while (!stop) {
      if (GetFileAttributesA("data.xex.new") == INVALID_FILE_ATTRIBUTES &&
          GetFileAttributesA("data.xex.done") == INVALID_FILE_ATTRIBUTES)
        continue;
      HANDLE h = CreateFileA("data.xex", GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      InterlockedIncrement(&gotIn);
      Sleep(50);
      CloseHandle(h);
    }
  });
  int h = -1, r = -1;
  const char* reason = "";
  Put("data.xex", "");
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
  std::string expected;
  for (int round = 0; round < 200 && !HasFailure(); ++round) {
    // Two blocks of 4 bytes; the first one goes.
    FileSeek(h, 0, FileFrom::End);
    std::string two = std::string(4, char('a' + round % 26)) + std::string(4, char('A' + round % 26));
    ASSERT_TRUE(FileWrite(h, two.data(), 8));
    int64_t size = FileSize(h);
    bool done = FileReplaceBegin(h, &r) && FileCopy(h, 0, size - 8, r) && FileCopy(h, size - 4, 4, r) &&
                FileReplaceCommit(h, r);
    EXPECT_TRUE(done) << "round " << round;
    expected += two.substr(4);
    EXPECT_EQ(Content(h), expected) << "round " << round;
  }
  stop = 1;
  watcher.join();
  EXPECT_EQ(gotIn, 0);
  FileClose(h);
}

// A replacement whose n-th file change fails (a full or failing disk): before
// the new content is complete the old one stays, through the same handle,
// and the next change lands in it; after that the program ends with the
// file's line, and the next start finds the new content. It never goes on
// with a file it no longer holds or whose content it does not know.
std::jmp_buf endedWithLine;
void CatchEnd(int) { std::longjmp(endedWithLine, 1); }

enum class Outcome { Ended, Failed, Done };
Outcome TryReplacement(int h) {
  SetProcessExitHookForTest(CatchEnd);
  Outcome outcome = Outcome::Ended;
  if (setjmp(endedWithLine) == 0) {
    // As the deletions use it: a copy that fails drops the replacement.
    int r = -1;
    bool done = false;
    if (FileReplaceBegin(h, &r)) {
      if (FileCopy(h, 0, 4, r) && FileCopy(h, 8, 4, r)) done = FileReplaceCommit(h, r);
      else FileReplaceAbandon(h, r);
    }
    outcome = done ? Outcome::Done : Outcome::Failed;
  }
  SetProcessExitHookForTest(nullptr);
  return outcome;
}

TEST_F(WindowsFiles, AReplacementWhoseChangeFailsKeepsTheOldContentOrEndsTheProgram) {
  bool sawOld = false, sawEnd = false;
  for (uint32_t n = 1;; ++n) {
    SCOPED_TRACE("change " + std::to_string(n) + " fails");
    Put("data.xex", Old);
    int h = -1;
    const char* reason = "";
    ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
    FileFailChangeForTest(n);
    Outcome outcome = TryReplacement(h);
    uint32_t changes = FileChangesForTest();
    FileFailChangeForTest(0);
    bool ended = outcome == Outcome::Ended, done = outcome == Outcome::Done;
    if (ended) {
      sawEnd = true;
      FileClose(h);
      ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
      EXPECT_EQ(Content(h), New);
    } else if (!done) {
      sawOld = true;
      EXPECT_EQ(Content(h), Old);
      EXPECT_FALSE(Exists("data.xex.new"));
      EXPECT_FALSE(Exists("data.xex.done"));
    } else {
      EXPECT_EQ(Content(h), New);
    }
    FileSeek(h, 0, FileFrom::End);
    ASSERT_TRUE(FileWrite(h, "z", 1));
    std::string expected = Content(h);
    FileClose(h);
    ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
    EXPECT_EQ(Content(h), expected);
    EXPECT_EQ(expected.back(), 'z');
    FileClose(h);
    if (done && n > changes) break;
    ASSERT_LT(n, 40u);
  }
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawEnd);
}

// A folder that lets this user write its files but create none: the
// replacement cannot be made under any name, and the change is not moved
// inside the held file either (a crash half-way would leave a record
// twice): the program ends with the file's line, the file as it was.
TEST_F(WindowsFiles, AFolderThatTakesNoNewFileEndsTheChangeWithItsLine) {
  Put("data.xex", Old);
  int h = -1;
  const char* reason = "";
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
  FileRefuseNewSideFilesForTest(true);
  Outcome outcome = TryReplacement(h);
  FileRefuseNewSideFilesForTest(false);
  EXPECT_EQ(outcome, Outcome::Ended);
  EXPECT_EQ(Content(h), Old);
  FileClose(h);
}

// A complete side file beside the data file at start-up is a change that a
// kill cut short after it was complete: it is finished; an incomplete one is
// dropped.
TEST_F(WindowsFiles, AtStartUpACompleteChangeIsFinishedAndAnIncompleteOneDropped) {
  Put("data.xex", Old);
  Put("data.xex.done", New);
  Put("data.xex.new", "half");
  int h = -1;
  const char* reason = "";
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
  EXPECT_EQ(Content(h), New);
  EXPECT_FALSE(Exists("data.xex.done"));
  EXPECT_FALSE(Exists("data.xex.new"));
  FileClose(h);
  // Also where the file itself is gone: it is made again, with the change.
  DeleteFileA("data.xex");
  Put("data.xex.done", New);
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
  EXPECT_EQ(Content(h), New);
  FileClose(h);
  // One that another program holds cannot be finished: the file is not used.
  Put("data.xex", Old);
  Put("data.xex.done", New);
  HANDLE holder = CreateFileA("data.xex.done", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Failed);
  EXPECT_STREQ(reason, "its unfinished change is in use by another program");
  CloseHandle(holder);
  ASSERT_EQ(FileOpenOrCreate("data.xex", &h, &reason), FileOpenResult::Opened);
  EXPECT_EQ(Content(h), New);
  FileClose(h);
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

// The timer's kind (precise, or counting in whole milliseconds) is told from
// its wakes, and a single late wake, a busy moment of the machine, must not
// switch the pause to whole milliseconds for the rest of the run.
TEST(WindowsPause, TheTimersKindChangesOnlyOnWakesInARow) {
  constexpr int64_t Late = 1000000, OnTime = 10000;
  SleepTimerResetKindForTest();
  struct Step {
    int64_t lateness;
    int times;
    bool coarseAfter;
  };
  const Step steps[] = {
      {Late, 1, false},   {OnTime, 1, false}, {Late, 3, false}, {OnTime, 1, false},
      {Late, 4, true},    {OnTime, 1, true},  {Late, 1, true},  {OnTime, 3, true},
      {OnTime, 1, false},
  };
  int k = 0;
  for (const Step& step : steps) {
    for (int i = 0; i < step.times; ++i) SleepTimerNoteWakeForTest(step.lateness);
    EXPECT_EQ(SleepTimerIsCoarse(), step.coarseAfter) << "after step " << k;
    ++k;
  }
  SleepTimerResetKindForTest();
}

// On a timer that ends every wait some lateness after a whole number of
// milliseconds, the pause is split so that its last wake comes just before
// the deadline; what is left then is waited out on the counter, and where
// that would be more than the counter may wait, the timer ends a little past
// the deadline instead. A busy machine's late wakes must not leave the whole
// pause to the counter (a core spun for the short settle delay).
TEST(WindowsPause, ACoarseTimersWaitsLandJustBeforeTheDeadline) {
  constexpr int64_t Us = 1000, Ms = 1000000;
  struct Case {
    const char* what;
    int64_t left, meanLate, stray, clockWait, firstWait;
  };
  const Case cases[] = {
      {"the long delay: 14 ms, 1 ms, 1 ms, 0.18 ms on the counter", 16777 * Us, 200 * Us, 20 * Us, 250 * Us, 14 * Ms},
      {"the short delay: 2 ms ending 0.1 ms late, not 0.9 ms spun", 2097 * Us, 200 * Us, 20 * Us, 131 * Us, 2 * Ms},
      {"a split leaving 0.35 ms: 0.05 ms late instead", 5150 * Us, 200 * Us, 20 * Us, 250 * Us, 5 * Ms},
      {"the rest, within what the counter may wait", 200 * Us, 200 * Us, 20 * Us, 250 * Us, 0},
      {"the rest, beyond it, but a wait would end far later", 300 * Us, 200 * Us, 20 * Us, 250 * Us, 0},
      {"wakes 1.5 ms late: one wait past the deadline, no core spun", 2097 * Us, 1500 * Us, 300 * Us, 131 * Us, 1 * Ms},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SleepTimerCoarseFirstWaitForTest(c.left, c.meanLate, c.stray, c.clockWait), c.firstWait) << c.what;
}

}  // namespace
