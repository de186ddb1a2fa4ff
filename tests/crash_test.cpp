// Crash safety of every change to config.xex and scenario.xex. Each change
// runs in a child process against the virtual hub, which keeps its network in
// a state file as a real hub keeps it across a crash of the PC; the child is
// killed right before its n-th file change, for every n. The files it leaves
// must be those from before or after the change, or ones that the next
// start-up completes into one of the two.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/records.h"
#include "editors/editors.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/hub_sequence.h"
#include "link/link.h"
#include "network/network.h"
#include "platform/files.h"
#include "scenario/scenario.h"
#include "scenario/scenario_file.h"
#include "state.h"
#include "support/config_walk.h"
#include "support/settle_invariant.h"
#include "support/session.h"

using namespace testing_support;

namespace {

constexpr const char* HubStateFile = "virtualhub.state";
constexpr int NoCrashCountLimit = 250;  // the count travels in the exit status

struct DataFiles {
  std::string Config;
  std::string Scenario;
  bool operator==(const DataFiles&) const = default;
};

DataFiles ReadDataFiles() { return {ReadFile("config.xex"), ReadFile("scenario.xex")}; }

std::vector<std::string> FolderNames() {
  std::vector<std::string> names;
  DIR* folder = opendir(".");
  if (!folder) return names;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(folder);
  return names;
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The folder as one state of the world: both data files and the hub's network.
struct World {
  DataFiles Files;
  std::string Hub;
  bool SequenceRecorded = false;  // sequence.xex, left by a run that was cut
  std::string Sequence;
};

void Restore(const World& w) {
  for (const std::string& name : FolderNames())
    if (EndsWith(name, ".new") || name == "sequence.xex") unlink(name.c_str());
  WriteFile("config.xex", w.Files.Config);
  WriteFile("scenario.xex", w.Files.Scenario);
  WriteFile(HubStateFile, w.Hub);
  if (w.SequenceRecorded) WriteFile("sequence.xex", w.Sequence);
}

World Capture() {
  const bool recorded = FileExists("sequence.xex");
  return {ReadDataFiles(), ReadFile(HubStateFile), recorded, recorded ? ReadFile("sequence.xex") : ""};
}

// In a child: the hub of the state file on the virtual link, keeping every
// change of its network there, and body run with that hub. The parent gets
// the wait status.
int InChild(const std::function<void(hubsim::VirtualHub&)>& body) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    FreshProcess();
    hubsim::VirtualHub hub;
    std::string error;
    hub.Load(HubStateFile, &error);
    hub.Attach();
    hub.KeepStateIn(HubStateFile);
    body(hub);
    _exit(0);
  }
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return status;
}

// In the child, what the main loop has done before it starts a dialog: the
// link and the files open, the Roster fetched.
void AsBeforeADialog() {
  if (OpenLink() != LinkOpenResult::Opened) _exit(NoCrashCountLimit + 1);
  OpenDataFiles();
  OpenSequenceRecord(SequenceOpen::Create);
  RefreshRoster();
}

// One run of the change as the main loop starts a dialog. It is killed
// before its crashAt-th file change (0: never); a run that ends on its own
// exits with the count of changes it made.
int RunChange(const std::function<void()>& change, uint32_t crashAt) {
  return InChild([&](hubsim::VirtualHub&) {
    AsBeforeADialog();
    FileCrashBeforeChangeForTest(crashAt);
    change();
    uint32_t changes = FileChangesForTest();
    FileCrashBeforeChangeForTest(0);
    _exit(changes < uint32_t(NoCrashCountLimit) ? int(changes) : NoCrashCountLimit);
  });
}

// The next start of the program, ended at once by "0" on the main screen.
void StartUp() {
  int status = InChild([](hubsim::VirtualHub&) { RunNetsetupSession("0\n"); });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "start-up ended with status " << status;
}

// After a start-up, the hub holds what the files say is in sync with it:
// every record marked 0x00 of a registered device is that device's image,
// and a scenario set not pending is the hub's set.
void ExpectHubMatchesFiles() {
  hubsim::VirtualHub hub;
  std::string error;
  ASSERT_EQ(hub.Load(HubStateFile, &error), hubsim::LoadResult::Loaded) << error;
  std::vector<ConfigRecord> records;
  const std::string damage = WalkConfig(ReadFile("config.xex"), &records);
  for (const ConfigRecord& r : records) {
    const hubsim::RadioDevice* device = hub.FindDevice(r.Id);
    if (r.Sync == SyncInSync && device && device->Registered) {
      EXPECT_EQ(std::string(device->Image.begin(), device->Image.end()), r.Image) << "device of the record at " << r.At;
    }
  }
  ASSERT_EQ(damage, "");
  const std::string scenarios = ReadFile("scenario.xex");
  ASSERT_FALSE(scenarios.empty());
  // With no record left the hub keeps the set it had.
  if (scenarios[0] == char(ScenarioInSync) && scenarios.size() > 1) {
    EXPECT_EQ(std::string(hub.Scenarios().begin(), hub.Scenarios().end()), scenarios.substr(1));
  }
}

// The registration and removal invariant after ONE start-up with no other
// command: config.xex is whole records only, every record is borne by a
// device or listed in the Roster (no mark is left under way: every device
// here answers), no device bears a DeviceId that neither the hub's Roster
// nor a record knows, and no Roster entry lacks a record.
void ExpectNoDeviceLost() {
  hubsim::VirtualHub hub;
  std::string error;
  ASSERT_EQ(hub.Load(HubStateFile, &error), hubsim::LoadResult::Loaded) << error;
  for (const std::string& why : InvariantBreaks(hub, ReadFile("config.xex"), false, false)) ADD_FAILURE() << why;
  for (const hubsim::RadioDevice& device : hub.Devices())
    EXPECT_FALSE(device.Type == 6 && device.Number == 2 && device.Registered) << "the second Termosensor was reached";
  ExpectHubMatchesFiles();
}

// The Termosensor the add registers switched off or on in the hub's state
// file, as between two starts.
void SwitchTheFirstTermosensor(bool off) {
  hubsim::VirtualHub hub;
  std::string error;
  ASSERT_EQ(hub.Load(HubStateFile, &error), hubsim::LoadResult::Loaded) << error;
  for (hubsim::RadioDevice& device : hub.Devices())
    if (device.Type == 6 && device.Number == 1) device.Off = off;
  ASSERT_TRUE(hub.Save(HubStateFile));
}

// As a cut leaves them, before any start: a record the change appended may
// be marked in sync only once RosterAdd's data frame reached the hub (which
// then lists its DeviceId); before that it is a registration under way.
void ExpectInSyncOnlyBehindRosterAdd(const std::string& configBefore) {
  hubsim::VirtualHub hub;
  std::string error;
  ASSERT_EQ(hub.Load(HubStateFile, &error), hubsim::LoadResult::Loaded) << error;
  const std::string config = ReadFile("config.xex");
  if (config.size() <= configBefore.size()) return;
  std::vector<ConfigRecord> added;
  WalkConfig(config.substr(configBefore.size()), &added);
  for (const ConfigRecord& r : added) {
    const bool listed = std::find(hub.Roster().begin(), hub.Roster().end(), r.Id) != hub.Roster().end();
    EXPECT_TRUE(r.Sync != SyncInSync || listed) << "record " << IdText(r.Id) << " in sync before RosterAdd";
    EXPECT_TRUE(listed || IsRegisteringFlag(r.Sync)) << "record " << IdText(r.Id) << " not marked under way";
  }
}

// A record of config.xex is marked as a removal under way, and no device
// bears its DeviceId any more: the removal waits for the user's word.
bool RemovalWaits(const std::string& config) {
  hubsim::VirtualHub hub;
  std::string error;
  if (hub.Load(HubStateFile, &error) != hubsim::LoadResult::Loaded) return false;
  std::vector<ConfigRecord> records;
  WalkConfig(config, &records);
  for (const ConfigRecord& r : records) {
    const hubsim::RadioDevice* device = hub.FindDevice(r.Id);
    if (r.Sync == SyncRemoving && !(device && device->Registered)) return true;
  }
  return false;
}

// The length of config.xex's whole records, walked from the start.
size_t WholeRecordsEnd(const std::string& config) {
  size_t at = 0;
  while (at + DeviceIdSize <= config.size()) {
    uint32_t length = ImageLength(DeviceTypeOf(uint8_t(config[at + 1])));
    if (length == 0 || at + length + 1 > config.size()) break;
    at += length + 1;
  }
  return at;
}

// How the files stood after one crash.
enum class Outcome { Before, After, CompletedToBefore, CompletedToAfter };

struct Tally {
  uint32_t Points = 0;
  uint32_t Counts[4] = {};
};

// The world every change starts from, made by the program's own dialogs:
// a RemoteSocket "Lamp", a ControlBlock & Interface "Panel" and a
// RemoteSocket "Heater" added (config.xex of 12 + 55 + 12 bytes), a
// Termosensor left unregistered for the add, and two scenarios saved.
class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProcess();
    hubsim::VirtualHub hub;
    // A second fresh Termosensor behind the first: a registration of the
    // first, settled after a cut, must not reach it.
    hub.Devices() = {hubsim::MakeDevice(4, 1), hubsim::MakeDevice(1, 1), hubsim::MakeDevice(5, 1),
                     hubsim::MakeDevice(6, 1), hubsim::MakeDevice(6, 2)};
    hub.Attach();
    ASSERT_EQ(OpenLink(), LinkOpenResult::Opened);
    OpenDataFiles();
    for (const char* name : {"Lamp", "Panel", "Heater"})
      RunWithInput(std::string("1\ny\n") + name + "\n", AddDevice);
    RefreshRoster();
    RunWithInput("1\nMorning\n1\n2\n0\n2\n1\nEvening\n1\n3\n1\n1\n2\n3\n2\n0\n", ScenarioMenu);
    CloseDataFiles();
    CloseLink();
    ASSERT_TRUE(hub.Save(HubStateFile));
    ASSERT_EQ(ReadFile("config.xex").size(), 79u);
    ASSERT_EQ(ReadFile("scenario.xex").size(), 1u + 15 + 20);
    ASSERT_EQ(ReadFile("scenario.xex")[0], char(ScenarioInSync));
  }

  // The change run whole, then killed at each of its file changes in turn.
  // A registration has states of its own between before and after: a crash
  // may leave them, and the next start settles them into one of the two.
  Tally CheckEveryCrashPoint(const std::function<void()>& change, bool cutsDamage = false,
                             bool registration = false) {
    Tally tally;
    const World before = Capture();
    DataFiles beforeCut = before.Files;
    if (cutsDamage) beforeCut.Config.resize(WholeRecordsEnd(before.Files.Config));
    int status = RunChange(change, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the change ran without a crash point";
    if (!WIFEXITED(status)) return tally;
    tally.Points = uint32_t(WEXITSTATUS(status));
    EXPECT_GT(tally.Points, 0u);
    EXPECT_LT(tally.Points, uint32_t(NoCrashCountLimit));
    const World after = Capture();
    EXPECT_NE(after.Files, before.Files) << "the change changed nothing";

    // Both ends as a start-up leaves them, for the states it completes.
    Restore(before);
    StartUp();
    const DataFiles startedBefore = ReadDataFiles();
    Restore(after);
    StartUp();
    const DataFiles startedAfter = ReadDataFiles();

    for (uint32_t n = 1; n <= tally.Points; ++n) {
      SCOPED_TRACE("crash before file change " + std::to_string(n) + " of " + std::to_string(tally.Points));
      Restore(before);
      status = RunChange(change, n);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
      for (const std::string& name : FolderNames())
        EXPECT_TRUE(name == "config.xex" || name == "scenario.xex" || name == "config.xex.new" ||
                    name == "scenario.xex.new" || name == "sequence.xex" || name.rfind(HubStateFile, 0) == 0)
            << name;
      const DataFiles crashed = ReadDataFiles();
      if (registration) ExpectInSyncOnlyBehindRosterAdd(beforeCut.Config);
      if (crashed == before.Files || crashed == beforeCut) {
        ++tally.Counts[int(Outcome::Before)];
        continue;
      }
      if (crashed == after.Files) {
        ++tally.Counts[int(Outcome::After)];
        continue;
      }
      StartUp();
      const DataFiles completed = ReadDataFiles();
      // A set left with its flag pending and no record stays pending: the
      // hub keeps whatever set it had, which no command empties.
      const bool keptPending = completed.Config == startedBefore.Config && completed.Scenario == "\x01" &&
                               startedBefore.Scenario == std::string(1, '\0');
      bool toBefore = completed == startedBefore || keptPending;
      bool toAfter = completed == startedAfter;
      // A registration or a removal cut part way is settled by this one
      // start: rolled forward to the change made whole. A removal cut behind
      // a Forget its device heard is the exception: no device answers at
      // the DeviceId again, so the start keeps the mark for the user's word.
      if (registration) ExpectNoDeviceLost();
      if (!toBefore && !toAfter && completed == crashed && RemovalWaits(completed.Config)) {
        ExpectNoDeviceLost();
        continue;
      }
      EXPECT_TRUE(toBefore || toAfter) << "crashed: config " << Hex(crashed.Config) << "\nscenario "
                                       << Hex(crashed.Scenario) << "\ncompleted: config " << Hex(completed.Config)
                                       << "\nscenario " << Hex(completed.Scenario);
      if (toBefore || toAfter) ++tally.Counts[int(toAfter ? Outcome::CompletedToAfter : Outcome::CompletedToBefore)];
      for (const std::string& name : FolderNames()) EXPECT_FALSE(EndsWith(name, ".new")) << name;
      ExpectHubMatchesFiles();
    }
    std::printf("[ crash    ] %u points: %u before, %u after, %u completed to before, %u completed to after\n",
                tally.Points, tally.Counts[0], tally.Counts[1], tally.Counts[2], tally.Counts[3]);
    return tally;
  }

  WorkFolder folder;
};

// A dialog with its console lines.
std::function<void()> Dialog(std::string input, void (*dialog)()) {
  return [input, dialog] { RunWithInput(input, dialog); };
}

void SetFlag(std::string* config, size_t flagAt, uint8_t flag) { (*config)[flagAt] = char(flag); }

constexpr size_t LampFlagAt = 11;
constexpr size_t HeaterFlagAt = 12 + 55 + 11;
constexpr size_t NameAtInRecord = 2;

struct ChangeCase {
  const char* name;
  void (*prepare)(DataFiles* files);  // the world's files before the change
  std::function<void()> change;
  // config.xex before the change ends in damage that the change may cut
  // first: the whole records without it count as the files before.
  bool cutsDamage = false;
  bool registration = false;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

void AsMade(DataFiles*) {}

// Edited at the console and saved, but not yet sent: two records pending,
// with images that differ from what their devices hold.
void TwoPending(DataFiles* files) {
  files->Config.replace(NameAtInRecord, 4, "Lump");
  SetFlag(&files->Config, LampFlagAt, SyncPending);
  files->Config.replace(12 + 55 + NameAtInRecord, 6, "Cooler");
  SetFlag(&files->Config, HeaterFlagAt, SyncPending);
}

// The file ends in the first 30 bytes of a ControlBlock & Interface record,
// as a crash in the middle of an append by an earlier program would leave it.
void DamagedEnd(DataFiles* files) { files->Config += files->Config.substr(12, 30); }

void NoScenarioFile(DataFiles* files) { files->Scenario.clear(); }
void OnlyTheFirstScenario(DataFiles* files) { files->Scenario.resize(1 + 15); }

const ChangeCase changeCases[] = {
    {"AddDevice", AsMade, Dialog("1\ny\nSensor\n", AddDevice), false, true},
    {"AddDeviceBehindADamagedEnd", DamagedEnd, Dialog("1\ny\nSensor\n", AddDevice), true, true},
    // The RadioSocket editor: Lamp's status set to 5 and saved.
    {"SaveRecord", AsMade, Dialog("1\n3\n5\n0\n0\n", EditDevice)},
    {"PushPendingRecords", TwoPending, PushPendingRecords},
    // A small record in front of a large one: the tail moves in five blocks.
    {"DeleteFirstDevice", AsMade, Dialog("1\n", DeleteDevice)},
    {"DeleteMiddleDevice", AsMade, Dialog("2\n", DeleteDevice)},
    {"DeleteLastDevice", AsMade, Dialog("3\n", DeleteDevice)},
    {"SaveScenario", AsMade, Dialog("1\nNight\n1\n3\n4\n2\n0\n", ScenarioMenu)},
    // The first save into a file of length 0 writes the flag byte first.
    {"SaveFirstScenario", NoScenarioFile, Dialog("1\nNight\n1\n3\n4\n2\n0\n", ScenarioMenu)},
    {"DeleteFirstOfTwoScenarios", AsMade, Dialog("2\n1\n0\n", ScenarioMenu)},
    {"DeleteTheOnlyScenario", OnlyTheFirstScenario, Dialog("2\n1\n0\n", ScenarioMenu)},
};

class EveryChange : public CrashTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(EveryChange, LeavesFilesBeforeOrAfterOrCompletedByTheNextStart) {
  const ChangeCase& c = GetParam();
  DataFiles files = ReadDataFiles();
  c.prepare(&files);
  WriteFile("config.xex", files.Config);
  WriteFile("scenario.xex", files.Scenario);
  CheckEveryCrashPoint(c.change, c.cutsDamage, c.registration);
}

INSTANTIATE_TEST_SUITE_P(Files, EveryChange, ::testing::ValuesIn(changeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A kill between the frames of a registration or a removal ---------------

// The peer of a child that is killed right after the hub took its n-th frame
// (the hub's network saved as it stands then), as a power cut between two
// frames would end it.
struct KillAfterFrame {
  hubsim::VirtualHub* Hub = nullptr;
  uint32_t KillAt = 0;
  uint32_t Seen = 0;
  static void OnWrite(const uint8_t* bytes, uint32_t count, void* self) {
    auto* k = static_cast<KillAfterFrame*>(self);
    k->Hub->Take(bytes, count);
    if (++k->Seen == k->KillAt) raise(SIGKILL);
  }
};

// The change run as RunChange runs it, killed after its n-th frame (0:
// never); a run that ends on its own exits with the count of its frames.
int RunChangeKilledAfterFrame(const std::function<void()>& change, uint32_t killAt) {
  return InChild([&](hubsim::VirtualHub& hub) {
    AsBeforeADialog();
    KillAfterFrame kill{&hub, killAt, 0};
    vft::SetPeer(&KillAfterFrame::OnWrite, &kill);
    change();
    _exit(kill.Seen < uint32_t(NoCrashCountLimit) ? int(kill.Seen) : NoCrashCountLimit);
  });
}

struct FrameKillCase {
  const char* name;
  std::function<void()> change;
  // The device being added is switched off across the first start after the
  // kill, and on again for the second.
  bool switchedOff = false;
};

void PrintTo(const FrameKillCase& c, std::ostream* os) { *os << c.name; }

const FrameKillCase frameKillCases[] = {
    // RelayNext, Discover, FetchReply; RelayNext, AssignId, RosterAdd and the
    // new DeviceId.
    {"AddDevice", Dialog("1\ny\nSensor\n", AddDevice)},
    // RelayNext, Forget, RosterRemove and the DeviceId, then the Roster fetch.
    {"DeleteMiddleDevice", Dialog("2\n", DeleteDevice)},
    {"AddDeviceSwitchedOffAcrossTheRestart", Dialog("1\ny\nSensor\n", AddDevice), true},
};

class EveryFrame : public CrashTest, public ::testing::WithParamInterface<FrameKillCase> {};

TEST_P(EveryFrame, AKillAfterAnyFrameLosesNoDevice) {
  const FrameKillCase& c = GetParam();
  const World before = Capture();
  int status = RunChangeKilledAfterFrame(c.change, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  const uint32_t frames = uint32_t(WEXITSTATUS(status));
  ASSERT_GT(frames, 3u);
  for (uint32_t n = 1; n <= frames; ++n) {
    SCOPED_TRACE("killed after frame " + std::to_string(n) + " of " + std::to_string(frames));
    Restore(before);
    status = RunChangeKilledAfterFrame(c.change, n);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ExpectInSyncOnlyBehindRosterAdd(before.Files.Config);
    if (c.switchedOff) {
      // Off, the start keeps a registration under way as it is; nothing
      // else may be left.
      SwitchTheFirstTermosensor(true);
      StartUp();
      hubsim::VirtualHub hub;
      std::string error;
      ASSERT_EQ(hub.Load(HubStateFile, &error), hubsim::LoadResult::Loaded) << error;
      for (const std::string& why : InvariantBreaks(hub, ReadFile("config.xex"), true, false)) ADD_FAILURE() << why;
      SwitchTheFirstTermosensor(false);
    }
    StartUp();
    ExpectNoDeviceLost();
  }
}

INSTANTIATE_TEST_SUITE_P(Network, EveryFrame, ::testing::ValuesIn(frameKillCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The start that settles a cut registration or removal killed in its turn,
// before each of its own file changes: the start after it settles the rest.
// The world a frame kill of the change left is the one every kill of the
// settling start begins from.
class StartThatSettles : public CrashTest, public ::testing::WithParamInterface<FrameKillCase> {};

TEST_P(StartThatSettles, AKillInItLeavesTheRestToTheNextStart) {
  const FrameKillCase& c = GetParam();
  const World before = Capture();
  int status = RunChangeKilledAfterFrame(c.change, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  const uint32_t frames = uint32_t(WEXITSTATUS(status));
  for (uint32_t frame = 1; frame <= frames; ++frame) {
    Restore(before);
    status = RunChangeKilledAfterFrame(c.change, frame);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    const World cut = Capture();
    // The settling start run whole counts its file changes.
    status = InChild([](hubsim::VirtualHub&) {
      FileCrashBeforeChangeForTest(0);
      RunNetsetupSession("0\n");
      uint32_t changes = FileChangesForTest();
      _exit(changes < uint32_t(NoCrashCountLimit) ? int(changes) : NoCrashCountLimit);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    const uint32_t changes = uint32_t(WEXITSTATUS(status));
    std::printf("[ settle   ] killed after frame %u of %u: the next start makes %u file changes\n", frame, frames,
                changes);
    for (uint32_t n = 1; n <= changes; ++n) {
      SCOPED_TRACE("killed after frame " + std::to_string(frame) + ", its next start killed before file change " +
                   std::to_string(n) + " of " + std::to_string(changes));
      Restore(cut);
      status = InChild([n](hubsim::VirtualHub&) {
        FileCrashBeforeChangeForTest(n);
        RunNetsetupSession("0\n");
        _exit(0);
      });
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
      StartUp();
      ExpectNoDeviceLost();
    }
  }
}

// The add and the delete; the switched-off add makes the same frames as the
// add, so its settling start is the add's.
INSTANTIATE_TEST_SUITE_P(Network, StartThatSettles, ::testing::ValuesIn(frameKillCases, frameKillCases + 2),
                         [](const auto& info) { return std::string(info.param.name); });

// Forget out and the program killed before RosterRemove: the hub keeps a
// ghost entry and the record its removal mark. The device forgot its
// DeviceId and answers there no more, so the next start keeps the mark (it
// cannot tell the device heard Forget from one switched off); the delete
// dialog lists the record, and the user's word finishes the job
// (RosterRemove, then the record goes).
TEST_F(CrashTest, TheUsersWordFinishesARemovalKilledBehindForget) {
  // RelayNext, ReadSettings and FetchReply of Panel, the second device, then
  // RelayNext and Forget.
  int status = RunChangeKilledAfterFrame(Dialog("2\n", DeleteDevice), 5);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  ASSERT_EQ(ReadFile("config.xex").size(), 79u) << "the record stays until RosterRemove is out";
  EXPECT_EQ(uint8_t(ReadFile("config.xex")[12 + 54]), SyncRemoving);
  StartUp();
  ExpectNoDeviceLost();
  EXPECT_EQ(uint8_t(ReadFile("config.xex")[12 + 54]), SyncRemoving) << "kept for the user's word";
  status = InChild([](hubsim::VirtualHub&) {
    RunNetsetupSession("3\n2\ny\n0\n");
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  ExpectNoDeviceLost();
  EXPECT_EQ(ReadFile("config.xex").size(), 79u - 55u);
  hubsim::VirtualHub hub;
  std::string error;
  ASSERT_EQ(hub.Load(HubStateFile, &error), hubsim::LoadResult::Loaded) << error;
  EXPECT_EQ(hub.Roster().size(), 2u);
}

// --- The deletions' replacement file ---------------------------------------

// The open data files of the program, as a dialog leaves them.
class Replacement : public CrashTest {
 protected:
  void SetUp() override {
    CrashTest::SetUp();
    FreshProcess();
    hub.Load(HubStateFile, &error);
    hub.Attach();
    ASSERT_EQ(OpenLink(), LinkOpenResult::Opened);
  }
  void TearDown() override {
    CloseDataFiles();
    CloseLink();
  }
  static bool Locked(const char* name) {
    int fd = open(name, O_RDWR | O_CLOEXEC);
    bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) close(fd);
    return locked;
  }
  static bool SameFile(int handle, const char* name) {
    struct stat opened {};
    struct stat named {};
    return fstat(handle, &opened) == 0 && stat(name, &named) == 0 && opened.st_ino == named.st_ino;
  }

  hubsim::VirtualHub hub;
  std::string error;
};

// After the rename the program's handles are the new files, still locked
// against a second netsetup, and the next change goes to them.
TEST_F(Replacement, DeletionsLeaveTheHandlesOnTheNewLockedFiles) {
  const std::string config = ReadFile("config.xex");
  const std::string scenarios = ReadFile("scenario.xex");
  OpenDataFiles();
  RefreshRoster();
  RunWithInput("1\n", DeleteDevice);
  RunWithInput("2\n1\n0\n", ScenarioMenu);
  EXPECT_EQ(ReadFile("config.xex"), config.substr(12));
  EXPECT_EQ(ReadFile("scenario.xex"), scenarios.substr(0, 1) + scenarios.substr(1 + 15));
  EXPECT_TRUE(SameFile(State.Files.ConfigFile, "config.xex"));
  EXPECT_TRUE(SameFile(State.Files.ScenarioFile, "scenario.xex"));
  EXPECT_TRUE(Locked("config.xex"));
  EXPECT_TRUE(Locked("scenario.xex"));
  EXPECT_FALSE(FileExists("config.xex.new"));
  EXPECT_FALSE(FileExists("scenario.xex.new"));
  // The socket just forgotten answers the discovery first again.
  RunWithInput("1\ny\nLamp\n", AddDevice);
  EXPECT_EQ(ReadFile("config.xex").substr(0, config.size() - 12), config.substr(12));
  EXPECT_EQ(ReadFile("config.xex").size(), config.size());
}

// Where no replacement can be made beside the file (here a folder stands
// in its name), the deletions move the records in place, to the same bytes.
TEST_F(Replacement, WithoutRoomForTheNewFileTheDeletionsMoveInPlace) {
  const std::string config = ReadFile("config.xex");
  const std::string scenarios = ReadFile("scenario.xex");
  ASSERT_EQ(mkdir("config.xex.new", 0755), 0);
  ASSERT_EQ(mkdir("scenario.xex.new", 0755), 0);
  OpenDataFiles();
  RefreshRoster();
  RunWithInput("1\n", DeleteDevice);
  RunWithInput("2\n1\n0\n", ScenarioMenu);
  EXPECT_EQ(ReadFile("config.xex"), config.substr(12));
  EXPECT_EQ(ReadFile("scenario.xex"), scenarios.substr(0, 1) + scenarios.substr(1 + 15));
  EXPECT_EQ(std::string(hub.Scenarios().begin(), hub.Scenarios().end()), scenarios.substr(1 + 15));
}

// A replacement left by a crash before its rename goes at the next open.
TEST_F(Replacement, ALeftoverOfACrashIsRemovedWhenTheFileIsOpened) {
  const std::string config = ReadFile("config.xex");
  WriteFile("config.xex.new", config.substr(12));
  WriteFile("scenario.xex.new", "half");
  OpenDataFiles();
  EXPECT_FALSE(FileExists("config.xex.new"));
  EXPECT_FALSE(FileExists("scenario.xex.new"));
  EXPECT_EQ(ReadFile("config.xex"), config);
}

}  // namespace
