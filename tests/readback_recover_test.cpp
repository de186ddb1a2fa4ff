// --recover on the virtual hub: records rebuilt from the devices' own images
// after config.xex was lost or lost a record, Roster entries restored for
// records whose RosterAdd was lost, the devices that cannot be read skipped,
// nothing existing changed, and a kill at each step of the append.
#include <unistd.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <functional>

#include "config/records.h"
#include "platform/files.h"
#include "readback_fixture.h"

using namespace testing_support;

namespace {

// Offsets and sizes of the records in config.xex as the seven adds leave it.
constexpr size_t RecordAt[] = {0, 55, 96, 122, 134, 146, 171};
constexpr size_t RecordSize[] = {55, 41, 26, 12, 12, 25, 25};
constexpr size_t FileSizeAfterAdds = 196;

class Recover : public ReadbackTest {
 public:
  void SetUp() override {
    ReadbackTest::SetUp();
    BuildNetwork();
    original = ReadFile("config.xex");
    ASSERT_EQ(original.size(), FileSizeAfterAdds);
  }

  std::string Record(int k) const { return original.substr(RecordAt[k], RecordSize[k]); }

  // The record as the device gives it back: its reading where it has one
  // (DeviceType 1 bytes 52-53, DeviceTypes 6 and 7 bytes 22-23).
  std::string Recovered(int k) const {
    std::string r = Record(k);
    const hubsim::RadioDevice& d = hub.Devices()[size_t(k)];
    const hubsim::Bytes report = d.Report();
    for (size_t at : {size_t(52), size_t(53)})
      if (k == 0) r[at] = char(report[at]);
    for (size_t at : {size_t(22), size_t(23)})
      if (k == 5 || k == 6) r[at] = char(report[at]);
    return r;
  }

  std::string original;
};

TEST_F(Recover, ALostConfigFileComesBackRecordForRecord) {
  unlink("config.xex");
  OptionRun run = Run(ReadbackMode::Recover);
  EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
  std::string expected;
  for (int k = 0; k < 7; ++k) expected += Recovered(k);
  EXPECT_EQ(Pairs(ReadFile("config.xex")), Pairs(expected));
  // Only the temperature bytes differ from the file the adds wrote.
  std::string masked = ReadFile("config.xex");
  for (size_t at : {size_t(52), size_t(53), RecordAt[5] + 22, RecordAt[5] + 23, RecordAt[6] + 22, RecordAt[6] + 23})
    masked[at] = original[at];
  EXPECT_EQ(masked, original);
  EXPECT_NE(run.Out.find("added record 01 11 ControlBlock & Interface \"Hall\"\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("scenarios cannot be read back from the hub: scenario.xex is left as it is"),
            std::string::npos);
  // Only reads went out: no record was pending, nothing was written to a device.
  for (const std::string& p : SentPayloads()) EXPECT_FALSE(p.size() > 5 && p[4] == 0x19) << Pairs(p);

  // A normal start lists every device, and a second run finds nothing to do.
  ResetState();
  ASSERT_TRUE(RunNetsetupSession("0\n"));
  const std::string screen = ScreenText();
  for (const char* name : {"Hall", "Door", "Cellar", "Lamp", "Fan", "Kitchen", "Attic"})
    EXPECT_NE(screen.find(name), std::string::npos) << name << "\n" << screen;
  const std::string after = ReadFile("config.xex");
  run = Run(ReadbackMode::Recover);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(ReadFile("config.xex"), after);
  EXPECT_EQ(run.Out.find("added"), std::string::npos);
}

TEST_F(Recover, AMissingRecordIsAppendedAndThePendingOneIsPushedAsAStartWould) {
  std::string without = original;
  without.erase(RecordAt[3], RecordSize[3]);
  // A record at 0xFF is left alone; a pending one goes out in the push that
  // ends the run and is then in sync, as at a start of netsetup.
  without[RecordAt[1] + RecordSize[1] - 1] = char(SyncAbsent);
  without[RecordAt[2] + RecordSize[2] - 1] = char(SyncPending);
  WriteFile("config.xex", without);
  OptionRun run = Run(ReadbackMode::Recover);
  EXPECT_EQ(run.Status, 0) << run.Out;
  std::string expected = without + Record(3);
  expected[RecordAt[2] + RecordSize[2] - 1] = char(SyncInSync);
  EXPECT_EQ(ReadFile("config.xex"), expected);
  EXPECT_NE(run.Out.find("added record 04 41 RemoteSocket \"Lamp\""), std::string::npos);
  EXPECT_NE(run.Out.find("sent 1 pending record to its device, each confirmed by reading it back\n"), std::string::npos) << run.Out;
  std::vector<std::string> writes;
  for (const std::string& p : SentPayloads())
    if (p.size() > 5 && p[3] == 0x11 && p[4] == 0x19) writes.push_back(Pairs(p.substr(1, 2)));
  EXPECT_EQ(writes, std::vector<std::string>{"03 31"});
}

TEST_F(Recover, ADeviceThatCannotBeReadIsSkippedAndNamed) {
  struct Case {
    hubsim::Fault Fault;
    const char* Says;
  };
  for (Case c : {Case{hubsim::Fault::Drop, "skipped 02 21 ControlBlock: no reply\n"},
                 Case{hubsim::Fault::Short, "skipped 02 21 ControlBlock: its reply is not its own image\n"},
                 Case{hubsim::Fault::BadChecksum, "skipped 02 21 ControlBlock: its reply is not its own image\n"}}) {
    unlink("config.xex");
    hub.InjectFault(hubsim::Fault::None, 2);  // the Roster and the first device
    hub.InjectFault(c.Fault);
    OptionRun run = Run(ReadbackMode::Recover);
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Out.find(c.Says), std::string::npos) << run.Out;
    std::string expected;
    for (int k : {0, 2, 3, 4, 5, 6}) expected += Recovered(k);
    EXPECT_EQ(Pairs(ReadFile("config.xex")), Pairs(expected));
  }
}

TEST_F(Recover, ARecordWhoseRosterEntryWasLostIsListedAgain) {
  const std::string fan = RosterId(4);
  DropFromRoster(fan);
  ASSERT_EQ(hub.Roster().size(), 6u);
  OptionRun run = Run(ReadbackMode::Recover);
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_NE(run.Out.find("restored Roster entry 05 51 RemoteSocket \"Fan\"\n"), std::string::npos) << run.Out;
  EXPECT_EQ(hub.Roster().size(), 7u);
  EXPECT_EQ(ReadFile("config.xex"), original);
  // The only frames besides the reads: RosterAdd and its DeviceId.
  std::vector<std::string> writes;
  for (const std::string& p : SentPayloads())
    if (p == Bytes({0x11, 0x17}) || p == fan) writes.push_back(Pairs(p));
  EXPECT_EQ(writes, (std::vector<std::string>{"11 17", "05 51"}));
}

TEST_F(Recover, OneDeviceIdInTwoRecordsIsListedAgainOnce) {
  const std::string fan = RosterId(4);
  DropFromRoster(fan);
  WriteFile("config.xex", original + Record(4));
  OptionRun run = Run(ReadbackMode::Recover);
  EXPECT_EQ(run.Status, 0) << run.Out;
  size_t lines = 0;
  for (size_t at = run.Out.find("05 51"); at != std::string::npos; at = run.Out.find("05 51", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << run.Out;
  size_t rosterAdds = 0;
  for (const std::string& p : SentPayloads()) rosterAdds += p == Bytes({0x11, 0x17});
  EXPECT_EQ(rosterAdds, 1u);
  EXPECT_EQ(hub.Roster().size(), 7u);
}

TEST_F(Recover, ChangesCutShortAreFinishedAsAStartWouldAndARemovalIsNeverUndone) {
  // Fan's removal was cut after RosterRemove; Lamp's registration before
  // RosterAdd. Both devices still answer as themselves.
  const std::string fan = RosterId(4), lamp = RosterId(3);
  DropFromRoster(fan);
  DropFromRoster(lamp);
  std::string marked = original;
  marked[RecordAt[4] + RecordSize[4] - 1] = char(SyncRemoving);
  marked[RecordAt[3] + RecordSize[3] - 1] = char(RegisteringFlag(0x41));
  WriteFile("config.xex", marked);
  OptionRun run = Run(ReadbackMode::Recover);
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_NE(run.Out.find("finished 2 changes a cut left under way, as a start of netsetup would\n"),
            std::string::npos)
      << run.Out;
  // Lamp is registered; Fan is gone from the file and stays out of the Roster.
  std::vector<std::string> added;
  const std::vector<std::string> sent = SentPayloads();
  for (size_t i = 0; i + 1 < sent.size(); ++i)
    if (sent[i] == Bytes({0x11, 0x17})) added.push_back(Pairs(sent[i + 1]));
  EXPECT_EQ(added, std::vector<std::string>{"04 41"});
  std::string expected = original;
  expected.erase(RecordAt[4], RecordSize[4]);
  EXPECT_EQ(Pairs(ReadFile("config.xex")), Pairs(expected));
  EXPECT_EQ(hub.Roster().size(), 6u);
}

TEST_F(Recover, AMarkKeptForASwitchedOffDeviceIsLeftAndNeverListedAgain) {
  // Lamp's registration cut before RosterAdd, and Lamp switched off: the
  // settle keeps the mark for the next start, and --recover adds nothing.
  DropFromRoster(RosterId(3));
  std::string marked = original;
  marked[RecordAt[3] + RecordSize[3] - 1] = char(RegisteringFlag(0x41));
  WriteFile("config.xex", marked);
  hub.Devices()[3].Off = true;
  OptionRun run = Run(ReadbackMode::Recover);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("left 04 41 RemoteSocket: a registration under way; the next start of netsetup finishes it\n"),
            std::string::npos)
      << run.Out;
  for (const std::string& p : SentPayloads()) EXPECT_NE(p, Bytes({0x11, 0x17})) << "RosterAdd went out";
  EXPECT_EQ(hub.Roster().size(), 6u);
  EXPECT_EQ(ReadFile("config.xex"), marked);
}

TEST_F(Recover, OneRunLeavesVerifyAtZeroWhereTheDevicesAnswer) {
  // Fan's RosterAdd was lost after an edit was saved: its record is pending.
  DropFromRoster(RosterId(4));
  std::string pending = original;
  pending[RecordAt[4] + RecordSize[4] - 1] = char(SyncPending);
  WriteFile("config.xex", pending);
  OptionRun run = Run(ReadbackMode::Recover);
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_NE(run.Out.find("sent 1 pending record to its device, each confirmed by reading it back\n"), std::string::npos) << run.Out;
  run = Run(ReadbackMode::Verify);
  EXPECT_EQ(run.Status, 0) << run.Out;
}

TEST_F(Recover, ARecordWhoseDeviceGivesNoImageOfItsTypeIsNotListed) {
  const std::string fan = RosterId(4);
  DropFromRoster(fan);
  // The Roster reply comes whole; Fan's lacks its last byte.
  hub.InjectFault(hubsim::Fault::None);
  hub.InjectFault(hubsim::Fault::Short);
  OptionRun run = Run(ReadbackMode::Recover);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("skipped 05 51 RemoteSocket: its reply is not its own image"), std::string::npos) << run.Out;
  EXPECT_EQ(hub.Roster().size(), 6u);
  // Only the push that ends the run changed the file: it marks the record of
  // a device missing from the Roster absent, as every start does.
  std::string expected = original;
  expected[RecordAt[4] + RecordSize[4] - 1] = char(SyncAbsent);
  EXPECT_EQ(ReadFile("config.xex"), expected);
}

TEST_F(Recover, DamageInsideTheFileIsLeftForThePersonToSee) {
  std::string damaged = original;
  damaged[RecordAt[2] + 1] = char(0x91);  // an invalid DeviceType in the middle
  WriteFile("config.xex", damaged);
  OptionRun run = Run(ReadbackMode::Recover);
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Err.find("config.xex is damaged: netsetup-inspect --check shows where; nothing was changed"), std::string::npos)
      << run.Err;
  EXPECT_EQ(ReadFile("config.xex"), damaged);
}

TEST_F(Recover, AHeldFileOrASilentHubKeepsItFromRunning) {
  hub.InjectFault(hubsim::Fault::Drop);
  unlink("config.xex");
  OptionRun run = Run(ReadbackMode::Recover);
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err, "netsetup: the hub does not answer (no Roster)\n");
  EXPECT_FALSE(FileExists("config.xex"));

  int held = -1;
  const char* reason = "";
  ASSERT_NE(FileOpenOrCreate("config.xex", &held, &reason), FileOpenResult::Failed);
  run = Run(ReadbackMode::Recover);
  FileClose(held);
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err.rfind("netsetup: config.xex: ", 0), 0u) << run.Err;
}

#if !defined(_WIN32)
// A kill needs a child process to kill: on Linux alone, as the other kill
// tests.

// The run in a child process, killed right before its crashAt-th file change
// (0: never); a run that ends on its own exits with its count of changes.
int RecoverInChild(uint32_t crashAt) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    ResetState();
    State.Files.ConfigFile = -1;
    State.Files.ScenarioFile = -1;
    FileCrashBeforeChangeForTest(crashAt);
    FILE* sink = ScratchStream();
    ReadbackRequest request;
    request.Mode = ReadbackMode::Recover;
    RunReadback(request, "netsetup", sink, sink);
    _exit(int(FileChangesForTest()));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST_F(Recover, AKillAtEachStepOfTheAppendLeavesWholeRecordsThatANewRunCompletes) {
  // Two records lost, and the file ends in what a torn write left of a third
  // record: every step of the append is in play (cut, sync, write, sync).
  std::string start = original.substr(0, RecordAt[5]) + Record(5).substr(0, 7);
  std::string full = original.substr(0, RecordAt[5]) + Recovered(5) + Recovered(6);
  uint32_t changes = 0;
  for (uint32_t n = 1;; ++n) {
    WriteFile("config.xex", start);
    int status = RecoverInChild(n);
    if (WIFEXITED(status)) {
      changes = uint32_t(WEXITSTATUS(status));
      EXPECT_EQ(ReadFile("config.xex"), full);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_LT(n, 20u);
    // What the kill left: the old whole records, the torn tail or nothing of
    // it, and whole recovered records behind them.
    const std::string left = ReadFile("config.xex");
    const bool before = left == start || left == original.substr(0, RecordAt[5]) ||
                        left == original.substr(0, RecordAt[5]) + Recovered(5) || left == full;
    EXPECT_TRUE(before) << "killed before change " << n << ": " << Pairs(left);
    // The next run completes it.
    ASSERT_TRUE(WIFEXITED(RecoverInChild(0)));
    EXPECT_EQ(ReadFile("config.xex"), full) << "after the kill before change " << n;
  }
  // Cut, sync, then a write and a sync per record; and sequence.xex written
  // and synced before and behind each of the two devices' ReadSettings.
  EXPECT_EQ(changes, 14u);
}
#endif

}  // namespace

namespace {

// A pending edit of a device switched off (out of range, battery flat): no
// run calls it sent. A start and --recover each write it once, find no
// device to read it back from and keep it pending (--recover names it and
// ends with 1); once the device is on, the next start sends it and the
// device confirms it.
TEST_F(Recover, APendingEditOfASwitchedOffDeviceWaitsUntilTheDeviceHasIt) {
  const size_t kitchen = 5;  // a Termosensor
  std::string edited = original;
  edited[RecordAt[kitchen] + 2] = 'Q';
  edited[RecordAt[kitchen] + RecordSize[kitchen] - 1] = char(SyncPending);
  const std::string id = Record(int(kitchen)).substr(0, 2);
  const std::string writeSettings = Bytes({0x0e, 0x11, 0x19});
  hub.Devices()[kitchen].Off = true;
  const hubsim::Bytes heldBefore = hub.Devices()[kitchen].Image;

  struct Entry {
    const char* name;
    bool recover;
  } entries[] = {{"a start", false}, {"--recover", true}};
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    WriteFile("config.xex", edited);
    if (!e.recover) {
      FreshProcess();
      hub.Attach();
    }
    const size_t writesBefore = vft::Writes().size();
    if (e.recover) {
      OptionRun run = Run(ReadbackMode::Recover);
      EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
      EXPECT_EQ(run.Out.find("sent 1 pending record"), std::string::npos) << run.Out;
      EXPECT_NE(run.Out.find("waiting " + Pairs(id) + " "), std::string::npos) << run.Out;
      EXPECT_NE(run.Out.find("1 pending change still waiting for its device"), std::string::npos) << run.Out;
    } else {
      ASSERT_TRUE(RunNetsetupSession("0\n"));
    }
    EXPECT_EQ(Pairs(ReadFile("config.xex")), Pairs(edited)) << "still pending";
    EXPECT_EQ(hub.Devices()[kitchen].Image, heldBefore);
    // Written once in the run, never again within it.
    uint32_t writes = 0;
    for (size_t i = writesBefore; i < vft::Writes().size(); ++i)
      if (const std::vector<uint8_t>& w = vft::Writes()[i]; w.size() > 6 && w[2] == uint8_t(id[0]) && w[3] == uint8_t(id[1]) && w[5] == 0x19) ++writes;
    EXPECT_EQ(writes, 1u);
  }

  hub.Devices()[kitchen].Off = false;
  FreshProcess();
  hub.Attach();
  ASSERT_TRUE(RunNetsetupSession("0\n"));
  std::string confirmed = edited;
  confirmed[RecordAt[kitchen] + RecordSize[kitchen] - 1] = char(SyncInSync);
  EXPECT_EQ(Pairs(ReadFile("config.xex")), Pairs(confirmed));
  EXPECT_EQ(hub.Devices()[kitchen].Image[2], 'Q') << "the device holds the edit";
}

// What the device reports of itself (its reading) never keeps a record
// pending; a device that answers with another image than the one written
// (it dropped the write) does.
TEST_F(Recover, OnlyTheFieldsAnEditorSetsDecideTheConfirmation) {
  const size_t kitchen = 5;
  struct Case {
    const char* name;
    bool dropsWrites;
    uint8_t flagAfter;
  } cases[] = {{"reading differs, write taken", false, SyncInSync}, {"write dropped", true, SyncPending}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string edited = original;
    edited[RecordAt[kitchen] + 2] = 'Z';
    // The record's reading bytes are not what the device reports.
    edited[RecordAt[kitchen] + 22] = '0';
    edited[RecordAt[kitchen] + RecordSize[kitchen] - 1] = char(SyncPending);
    WriteFile("config.xex", edited);
    hubsim::RadioDevice& device = hub.Devices()[kitchen];
    const hubsim::Bytes image = device.Image;
    // A device that drops every write: its type says it holds no image of
    // this length for the time of the run.
    if (c.dropsWrites) device.Image.push_back(0);
    FreshProcess();
    hub.Attach();
    ASSERT_TRUE(RunNetsetupSession("0\n"));
    if (c.dropsWrites) device.Image = image;
    EXPECT_EQ(uint8_t(ReadFile("config.xex")[RecordAt[kitchen] + RecordSize[kitchen] - 1]), c.flagAfter)
        << Pairs(ReadFile("config.xex"));
  }
}

}  // namespace
