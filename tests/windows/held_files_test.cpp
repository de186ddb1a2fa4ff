// Both deletions (a device's record, a scenario) against the shipped file
// layer, which shares nothing, while another program (an indexer, a virus
// scanner, a sync client) tries to open the data file and its side files at
// each file change of the session: it never gets in, the deletion lands,
// and the device or scenario made next still gets its record. And the same
// deletions killed before each of their file changes: the next start finds
// the old content or the new, and the change made then lands in the file.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/records.h"
#include "hubsim/virtual_hub.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/windows/files_hooks.h"
#include "platform/windows/process_events.h"
#include "support/other_program.h"
#include "support/self_child.h"
#include "own_end_of_run.h"
#include "support/session.h"

using namespace testing_support;

namespace {

// Three devices registered (the third a RemoteSocket) and two scenarios.
const std::string Made = "2\n1\ny\nPanel\n2\n1\ny\nBlock\n2\n1\ny\nHeater\n"
                         "5\n1\nMorning\n1\n2\n0\n2\n0\n5\n1\nEvening\n1\n2\n0\n2\n0\n0\n";

struct Change {
  const char* name;
  std::string input;     // the deletion, then a new record behind it
  std::string deletion;  // the deletion alone
  std::string next;      // a change made at the next start
  std::string nextMark;  // what that change writes to its file
  const char* file;
};
void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

const Change Changes[] = {
    {"DeviceDeletion", "3\n1\n2\n1\ny\nLamp\n0\n", "3\n1\n0\n", "2\n1\ny\nLamp\n0\n", "Lamp", "config.xex"},
    {"ScenarioDeletion", "5\n2\n1\n0\n5\n1\nNight\n1\n2\n0\n2\n0\n0\n", "5\n2\n1\n0\n0\n",
     "5\n1\nNight\n1\n2\n0\n2\n0\n0\n", "Night", "scenario.xex"},
};

constexpr char KillAtVariable[] = "NETSETUP_KILL_AT";
constexpr char ChangeVariable[] = "NETSETUP_KILL_CHANGE";
constexpr char NetworkFile[] = "network.txt";

const Opener Openers[] = {
    {"ReadOnlyHeldPastTheEnd", GENERIC_READ, ShareAll, false},
    {"ReadOnlyLetGoMidway", GENERIC_READ, ShareAll, true},
    {"ReadWriteHeldPastTheEnd", GENERIC_READ | GENERIC_WRITE, ShareAll, false},
    // Indexers look at a file's attributes, which any holder lets them do.
    {"AttributesOnlyHeldPastTheEnd", FILE_READ_ATTRIBUTES, ShareAll, false},
};

OtherProgram other;
bool sawSideFile = false;

// The names of side files on their way out in the working folder, blank-separated.
std::string Throwaways() {
  std::string names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("*.gone-*", &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names += std::string(found.cFileName) + " ";
  while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

void OtherProgramAt(uint32_t change) {
  const bool now = other.Turn(change);
  for (const char* side : {"config.xex.new", "scenario.xex.new"})
    if (GetFileAttributesA(side) != INVALID_FILE_ATTRIBUTES) sawSideFile = true;
  if (now)
    other.Open({"config.xex", "config.xex.new", "config.xex.done", "scenario.xex", "scenario.xex.new",
                "scenario.xex.done"});
}

class HeldFiles : public ::testing::TestWithParam<Change> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Session(Made));
    config_ = ReadFile("config.xex");
    scenario_ = ReadFile("scenario.xex");
    network_ = hub.Serialize();
  }
  bool Session(const std::string& input) {
    FreshProcess();
    hub.Attach();
    ProcessResetEndForTest(0, 0);
    FileCrashBeforeChangeForTest(0);
    return RunNetsetupSession(input);
  }
  void Restore() {
    WriteFile("config.xex", config_);
    WriteFile("scenario.xex", scenario_);
    std::string error;
    ASSERT_TRUE(hub.Parse(network_, &error)) << error;
  }

  WorkFolder folder;
  hubsim::VirtualHub hub;
  std::string config_, scenario_, network_;
};

TEST_P(HeldFiles, AnotherProgramAtEachChangeNeitherGetsInNorStopsTheChange) {
  Restore();
  ASSERT_TRUE(Session(GetParam().input));
  const uint32_t changes = FileChangesForTest();
  const std::string config = ReadFile("config.xex");
  const std::string scenario = ReadFile("scenario.xex");
  const std::string network = hub.Serialize();
  ASSERT_NE(config + scenario, config_ + scenario_) << "the session changes the files";

  for (const Opener& opener : Openers) {
    for (uint32_t at = 1; at <= changes; ++at) {
      Restore();
      other = OtherProgram::Before(opener, at);
      sawSideFile = false;
      FileBeforeChangeHookForTest(OtherProgramAt);
      bool ended = Session(GetParam().input);
      FileBeforeChangeHookForTest(nullptr);
      other.LetGo();
      SCOPED_TRACE(std::string(opener.name) + " at change " + std::to_string(at));
      EXPECT_TRUE(ended);
      EXPECT_TRUE(sawSideFile) << "the deletion replaces the file";
      EXPECT_EQ(other.gotIn, 0u);
      EXPECT_EQ(ReadFile("config.xex"), config);
      EXPECT_EQ(ReadFile("scenario.xex"), scenario);
      EXPECT_EQ(hub.Serialize(), network);
      for (const char* side : {"config.xex.new", "config.xex.done", "scenario.xex.new", "scenario.xex.done"})
        EXPECT_FALSE(FileExists(side)) << side;
      if (HasFailure()) return;
    }
  }
}

// An opener that asks for attributes alone gets into any file, whatever its
// sharing, and keeps the file's name in place while it holds it. Held from
// any change of the deletion on, past the session, the change made next and
// the start after that, it keeps nothing from landing: no finished change is
// applied again over later ones, and a start is never refused for it.
TEST_P(HeldFiles, AnAttributesOnlyOpenerHeldPastTheNextStartKeepsEveryLaterChange) {
  const Change& c = GetParam();
  Restore();
  ASSERT_TRUE(Session(c.deletion));
  const uint32_t changes = FileChangesForTest();
  ASSERT_TRUE(Session(c.next));
  const std::string config = ReadFile("config.xex");
  const std::string scenario = ReadFile("scenario.xex");
  const std::string network = hub.Serialize();
  ASSERT_NE(ReadFile(c.file).find(c.nextMark), std::string::npos);

  const Opener attributes{"AttributesOnlyHeldPastTheNextStart", FILE_READ_ATTRIBUTES, ShareAll, false};
  for (uint32_t at = 1; at <= changes; ++at) {
    SCOPED_TRACE("held from change " + std::to_string(at));
    Restore();
    other = OtherProgram::Before(attributes, at);
    FileBeforeChangeHookForTest(OtherProgramAt);
    const bool deleted = Session(c.deletion);
    FileBeforeChangeHookForTest(nullptr);
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(Session(c.next)) << "the change made next, while the opener holds on";
    EXPECT_TRUE(Session("0\n")) << "the start after it, still held";
    EXPECT_EQ(ReadFile("config.xex"), config);
    EXPECT_EQ(ReadFile("scenario.xex"), scenario);
    EXPECT_EQ(hub.Serialize(), network);
    for (const char* side : {"config.xex.new", "config.xex.done", "scenario.xex.new", "scenario.xex.done"})
      EXPECT_FALSE(FileExists(side)) << side;
    other.LetGo();
    EXPECT_TRUE(Session("0\n")) << "the start once the opener has let go";
    EXPECT_EQ(ReadFile(c.file), c.file == std::string("config.xex") ? config : scenario);
    EXPECT_EQ(Throwaways(), "") << "the start removes what the opener held";
    if (HasFailure()) return;
  }
}

std::string doneName;
uint32_t lastWithDone = 0;
void NoteDone(uint32_t change) {
  if (GetFileAttributesA(doneName.c_str()) != INVALID_FILE_ATTRIBUTES) lastWithDone = change;
}

// The one way a finished change's side file keeps its name: its rename to a
// throwaway name fails (a failing disk) while another program holds it, so
// its removal waits for that program. The program then goes no further: it
// ends with the file's line, and the next start, the holder still there,
// finishes the change and lets the next one land.
TEST_P(HeldFiles, AFinishedChangeWhoseNameStaysEndsTheProgramWithTheFileMessage) {
  const Change& c = GetParam();
  // The side file's rename to a throwaway name: the last change before
  // which the complete side file is there under its own name.
  Restore();
  doneName = std::string(c.file) + ".done";
  lastWithDone = 0;
  FileBeforeChangeHookForTest(NoteDone);
  ASSERT_TRUE(Session(c.deletion));
  FileBeforeChangeHookForTest(nullptr);
  const uint32_t rename = lastWithDone;
  ASSERT_NE(rename, 0u);
  const std::string deleted = ReadFile(c.file);
  Restore();
  const Opener attributes{"AttributesOnly", FILE_READ_ATTRIBUTES, ShareAll, false};
  other = OtherProgram::Before(attributes, rename);
  FreshProcess();
  hub.Attach();
  ProcessResetEndForTest(0, 0);
  FileCrashBeforeChangeForTest(0);
  FileFailChangeForTest(rename);
  FileBeforeChangeHookForTest(OtherProgramAt);
  ConsoleCaptureOutput(true);
  EXPECT_TRUE(RunNetsetupSession(c.deletion));
  ConsoleCaptureOutput(false);
  FileBeforeChangeHookForTest(nullptr);
  FileFailChangeForTest(0);
  uint32_t length = 0;
  const char* captured = ConsoleCapturedOutput(&length);
  EXPECT_EQ(std::string(captured, length),
            std::string("netsetup: ") + c.file + ": cannot be written; the change is finished at the next start\n");
  EXPECT_TRUE(FileExists(std::string(c.file) + ".done")) << "the holder keeps the name";
  EXPECT_TRUE(Session(c.next)) << "the next start, the holder still there";
  other.LetGo();
  const std::string after = ReadFile(c.file);
  EXPECT_EQ(after.substr(0, deleted.size()), deleted);
  EXPECT_NE(after.find(c.nextMark, deleted.size()), std::string::npos) << Hex(after);
  EXPECT_TRUE(Session("0\n"));
  EXPECT_EQ(ReadFile(c.file), after);
  EXPECT_EQ(Throwaways(), "");
}

// A throwaway name that a crash or another program's handle left beside a
// data file, holding an older content: a start removes it without applying
// it, and one that another program still holds does not keep the start back.
TEST(LeftThrowaway, IsRemovedAtStartNeverAppliedAndNeverBlocksIt) {
  const Opener holders[] = {
      {"NotHeld", 0, ShareAll, false},
      {"HeldForAttributes", FILE_READ_ATTRIBUTES, ShareAll, false},
      {"HeldForReading", GENERIC_READ, ShareAll, false},
  };
  for (const Opener& holder : holders) {
    SCOPED_TRACE(holder.name);
    WorkFolder folder;
    hubsim::VirtualHub hub;
    FreshProcess();
    hub.Attach();
    ProcessResetEndForTest(0, 0);
    ASSERT_TRUE(RunNetsetupSession(Made));
    const std::string config = ReadFile("config.xex");
    WriteFile("config.xex.gone-7-1", "");  // a deletion's side file emptied on its way out
    WriteFile("config.xex.gone-7-2", config.substr(0, 12));
    HANDLE held = INVALID_HANDLE_VALUE;
    if (holder.access != 0)
      held = CreateFileA("config.xex.gone-7-2", holder.access, holder.share, nullptr, OPEN_EXISTING, 0, nullptr);
    FreshProcess();
    hub.Attach();
    ProcessResetEndForTest(0, 0);
    EXPECT_TRUE(RunNetsetupSession("0\n"));
    EXPECT_EQ(ReadFile("config.xex"), config);
    EXPECT_FALSE(FileExists("config.xex.gone-7-1"));
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    FreshProcess();
    hub.Attach();
    ProcessResetEndForTest(0, 0);
    EXPECT_TRUE(RunNetsetupSession("0\n"));
    EXPECT_EQ(Throwaways(), "");
    EXPECT_EQ(ReadFile("config.xex"), config);
  }
}

// A full or failing disk from the n-th file change of a deletion on: every
// write, copy piece, truncation, rename and flush fails. The session either
// lands its deletion or ends with a line naming the file; the start after it
// (the disk working again) finds the old content or the new, byte for byte,
// with the hub's network to match, and never a cut file. Off until the
// deletions' in-place fallbacks and the pending mark's writes check every
// write; the failures inside this file layer's replacement pass already.
TEST_P(HeldFiles, EveryChangeFailingFromAnyOnLeavesTheOldOrTheNewContentOrEndsWithTheFileMessage) {
  const Change& c = GetParam();
  Restore();
  ASSERT_TRUE(Session(c.deletion));
  const uint32_t changes = FileChangesForTest();
  const std::string deletedConfig = ReadFile("config.xex"), deletedScenario = ReadFile("scenario.xex");
  const std::string deletedNetwork = hub.Serialize();
  for (uint32_t n = 1; n <= changes + 1; ++n) {
    SCOPED_TRACE("every change fails from change " + std::to_string(n));
    Restore();
    FreshProcess();
    hub.Attach();
    ProcessResetEndForTest(0, 0);
    FileCrashBeforeChangeForTest(0);
    FileFailChangesFromForTest(n);
    ConsoleCaptureOutput(true);
    const bool ended = RunNetsetupSession(c.deletion);
    ConsoleCaptureOutput(false);
    FileFailChangesFromForTest(0);
    uint32_t length = 0;
    const char* captured = ConsoleCapturedOutput(&length);
    const std::string said(captured, length);
    EXPECT_TRUE(ended);
    // A file message about either data file: a failing disk can stop the
    // session at its start, before the deletion, as well as inside it.
    const bool toldOfTheFile = said.find(c.file) != std::string::npos ||
                               said.find(": cannot be written") != std::string::npos;
    if (!toldOfTheFile) {
      EXPECT_EQ(ReadFile("config.xex"), deletedConfig) << "no word, so the deletion landed; said: " << said;
      EXPECT_EQ(ReadFile("scenario.xex"), deletedScenario);
    }
    ASSERT_TRUE(Session("0\n")) << "the next start";
    const std::string config = ReadFile("config.xex"), scenario = ReadFile("scenario.xex");
    const bool old = config == config_ && scenario == scenario_;
    const bool deleted = config == deletedConfig && scenario == deletedScenario;
    // The device forgot its DeviceId before its record could go: the record
    // keeps its removal mark (the old file but for that one flag) until the
    // user deletes it again, as the line said.
    size_t differing = 0, at = 0;
    for (size_t i = 0; i < config.size() && config.size() == config_.size(); ++i)
      if (config[i] != config_[i]) ++differing, at = i;
    const bool waits = differing == 1 && config[at] == char(SyncRemoving) && scenario == scenario_ &&
                       said.find("deleting its record again removes it") != std::string::npos;
    if (waits) continue;
    EXPECT_TRUE(old || deleted) << "config.xex " << Hex(config) << "\nscenario.xex " << Hex(scenario);
    if (deleted) {
      EXPECT_EQ(hub.Serialize(), deletedNetwork);
    } else if (old) {
      EXPECT_EQ(hub.Serialize(), network_);
    }
    for (const char* side : {"config.xex.new", "config.xex.done", "scenario.xex.new", "scenario.xex.done"})
      EXPECT_FALSE(FileExists(side)) << side;
    if (HasFailure()) return;
  }
}

// The child: this program again, running only this case, in the parent's
// folder; the network comes from the file the parent left there.
TEST(HeldFilesChild, DeletionKilledBeforeAChange) {
  char at[16], change[16];
  if (GetEnvironmentVariableA(KillAtVariable, at, sizeof at) == 0) GTEST_SKIP() << "runs as the child only";
  GetEnvironmentVariableA(ChangeVariable, change, sizeof change);
  hubsim::VirtualHub hub;
  std::string error;
  ASSERT_TRUE(hub.Parse(ReadFile(NetworkFile), &error)) << error;
  FreshProcess();
  hub.Attach();
  ProcessResetEndForTest(0, 0);
  FileCrashBeforeChangeForTest(uint32_t(std::atoi(at)));
  RunNetsetupSession(Changes[std::atoi(change)].deletion);
  FileCrashBeforeChangeForTest(0);
}

TEST_P(HeldFiles, KilledBeforeAnyChangeTheNextStartFindsTheOldOrTheNewContent) {
  const Change& c = GetParam();
  int index = 0;  // GetParam() is a copy: the child finds the change by its place in the table
  while (std::string(Changes[index].name) != c.name) ++index;
  Restore();
  ASSERT_TRUE(Session(c.deletion));
  const std::string deleted = ReadFile(c.file);
  const std::string before = std::string(c.file) == "config.xex" ? config_ : scenario_;
  ASSERT_NE(deleted, before);

  bool sawNew = false;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed before change " + std::to_string(n));
    Restore();
    WriteFile(NetworkFile, network_);
    SetEnvironmentVariableA(KillAtVariable, std::to_string(n).c_str());
    SetEnvironmentVariableA(ChangeVariable, std::to_string(index).c_str());
    DWORD code = 0;
    ASSERT_TRUE(RunTestInChild("HeldFilesChild.DeletionKilledBeforeAChange", &code));
    SetEnvironmentVariableA(KillAtVariable, nullptr);
    SetEnvironmentVariableA(ChangeVariable, nullptr);

    // The next start: the file as it stands then is the old content or the
    // new, and the change made in that session lands behind it.
    std::string error;
    ASSERT_TRUE(hub.Parse(network_, &error)) << error;
    ASSERT_TRUE(Session("0\n"));
    const std::string found = ReadFile(c.file);
    EXPECT_TRUE(found == before || found == deleted) << Hex(found);
    for (const std::string& side : {std::string(c.file) + ".new", std::string(c.file) + ".done"})
      EXPECT_FALSE(FileExists(side)) << side;
    sawNew = sawNew || found == deleted;
    ASSERT_TRUE(Session(c.next));
    const std::string after = ReadFile(c.file);
    EXPECT_NE(after.find(c.nextMark), std::string::npos) << Hex(after);
    if (HasFailure() || code == 0) break;
    ASSERT_LT(n, 200) << "the deletion never ran to its end";
  }
  EXPECT_TRUE(sawNew) << "a kill after the change is complete keeps the new content";
}

INSTANTIATE_TEST_SUITE_P(BothDeletions, HeldFiles, ::testing::ValuesIn(Changes),
                         [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// The virtual hub's state and the fixtures' files are replaced by rename,
// which on Windows must replace the file it lands on and reach the disk
// before it returns.
TEST(WindowsRename, ReplacesTheFileAndWritesThrough) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string from = std::string(folder) + "netsetup-rename-" + std::to_string(GetCurrentProcessId()) + ".new";
  const std::string to = from.substr(0, from.size() - 4);
  for (const auto& [name, text] : {std::pair{from, "new"}, std::pair{to, "old"}}) {
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  }
  ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(netsetup_posix_rename_flags_for_test() & (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH),
            static_cast<unsigned long>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  char text[8] = {};
  FILE* f = std::fopen(to.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fread(text, 1, sizeof text, f), 3u);
  std::fclose(f);
  EXPECT_STREQ(text, "new");
  DeleteFileA(to.c_str());
}

}  // namespace
