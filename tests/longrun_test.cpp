// The long run: a thousand dialogs of the main menu in a deterministic mix
// against the virtual hub, in virtual time, then the open descriptors, the two
// files walked record by record against the hub, and the peak RSS reported.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/records.h"
#include "editors/editors.h"
#include "frontend/netsetup.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/link.h"
#include "network/network.h"
#include "scenario/scenario.h"
#include "scenario/scenario_file.h"
#include "state.h"
#include "support/session.h"

using namespace testing_support;

namespace {

constexpr int Dialogs = 1000;
// Scenario records stay well below the 1024-byte data limit at one step each.
constexpr size_t ScenarioCeiling = 20;

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

long PeakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Console lines, each ending in LF. Built by appending only: g++ 12 at -O3
// takes "literal" + std::string&& for an overlapping copy (-Wrestrict).
std::string Lines(std::initializer_list<std::string> lines) {
  std::string all;
  for (const std::string& line : lines) {
    all += line;
    all += '\n';
  }
  return all;
}

// A small deterministic generator, so the mix is the same on every run.
struct Mix {
  uint32_t state = 12345;
  uint32_t Next(uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % bound;
  }
};

struct Record {
  std::string id;
  std::string image;
  uint8_t syncFlag;
};

// config.xex as whole records; false when the file ends inside one or holds
// a DeviceType without an image length.
bool WalkConfig(const std::string& file, std::vector<Record>* records) {
  size_t at = 0;
  while (at < file.size()) {
    if (file.size() - at < DeviceIdSize) return false;
    uint32_t length = ImageLength(DeviceTypeOf(uint8_t(file[at + 1])));
    if (length == 0 || file.size() - at < length + 1) return false;
    records->push_back({file.substr(at, DeviceIdSize), file.substr(at, length), uint8_t(file[at + length])});
    at += length + 1;
  }
  return true;
}

// scenario.xex's records after its PendingFlag; false when one is cut.
bool WalkScenarios(const std::string& file, size_t* records) {
  *records = 0;
  size_t at = ScenarioDataAt;
  while (at + RecordHeaderSize <= file.size()) {
    uint8_t number = uint8_t(file[at + RecordNumberAt]);
    uint8_t steps = uint8_t(file[at + RecordStepCountAt]);
    if (number == 0 || steps == 0) break;
    if (file.size() - at < RecordLength(steps)) return false;
    at += RecordLength(steps);
    ++*records;
  }
  return at == file.size();
}

class LongRun : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProcess();
    hub.Attach();
  }
  void TearDown() override {
    CloseDataFiles();
    CloseLink();
  }

  uint8_t TypeOfEntry(uint32_t k) const { return DeviceTypeOf(RosterEntry(k)[1]); }

  bool AnyUnregistered() const {
    for (const hubsim::RadioDevice& d : hub.Devices())
      if (!d.Registered) return true;
    return false;
  }

  bool AnyControlled() const {
    for (uint32_t k = 1; k <= State.Network.Roster.Count; ++k)
      if (TypeOfEntry(k) >= 3 && TypeOfEntry(k) <= 5) return true;
    return false;
  }

  size_t Scenarios() const {
    size_t n = 0;
    WalkScenarios(ReadFile("scenario.xex"), &n);
    return n;
  }

  // One main-menu choice and the lines its dialog reads, chosen from what the
  // network and the files hold now so that every line lands where meant.
  void RunDialog(int i, uint32_t choice) {
    const uint32_t present = State.Network.Roster.Count;
    std::string name = "N";
    name += std::to_string(i % 10000000);
    switch (choice) {
      case 1:
        RefreshRoster();
        break;
      case 2:
        // No device left to find: the discovery screen, then leave.
        RunWithInput(AnyUnregistered() ? Lines({"1", "y", name}) : Lines({"0"}), AddDevice);
        break;
      case 3:
        RunWithInput(Lines({present ? std::to_string(1 + mix.Next(present)) : "0"}), DeleteDevice);
        break;
      case 4: {
        if (!present) {
          RunWithInput(Lines({"0"}), EditDevice);
          break;
        }
        uint32_t k = 1 + mix.Next(present);
        uint8_t type = TypeOfEntry(k);
        // "2" is each editor's name field but for the ControlBlocks; "0" saves.
        std::string edits = type == 3 ? "" : type <= 2 ? Lines({"0"}) : Lines({"2", name, "0"});
        RunWithInput(Lines({std::to_string(k)}) + edits + Lines({"0"}), EditDevice);
        break;
      }
      case 5: {
        size_t held = Scenarios();
        bool make = held == 0 || (held < ScenarioCeiling && mix.Next(3) != 0);
        if (make && AnyControlled()) {
          // One step on the first controlled device, a socket choice of 0 to 9.
          RunWithInput(Lines({"1", name, "1", "2", std::to_string(mix.Next(10)), "2", "0"}), ScenarioMenu);
        } else if (make) {
          RunWithInput(Lines({"1", name, "3", "0"}), ScenarioMenu);
        } else {
          RunWithInput(Lines({"2", std::to_string(1 + mix.Next(uint32_t(held))), "0"}), ScenarioMenu);
        }
        break;
      }
      default:
        SetDeviceClock();
        break;
    }
    DrawMainScreen();
  }

  hubsim::VirtualHub hub;
  Mix mix;
  WorkFolder folder;
};

TEST_F(LongRun, ThousandDialogsLeakNothingAndLeaveConsistentFiles) {
  const auto wallStart = std::chrono::steady_clock::now();
  // A start in the empty folder, as a new user's first run.
  ASSERT_TRUE(RunNetsetupSession("0\n"));
  ASSERT_EQ(OpenLink(), LinkOpenResult::Opened);
  OpenDataFiles();
  RefreshRoster();
  const int descriptorsBefore = OpenDescriptors();

  std::map<uint32_t, int> chosen;
  int configChanges = 0, scenarioChanges = 0;
  for (int i = 0; i < Dialogs; ++i) {
    // Adds weigh more early on so that there is something to edit and delete.
    uint32_t choice = i < 20 ? 2 : 1 + mix.Next(6);
    ++chosen[choice];
    const std::string configBefore = ReadFile("config.xex");
    const std::string scenariosBefore = ReadFile("scenario.xex");
    RunDialog(i, choice);
    configChanges += ReadFile("config.xex") != configBefore;
    scenarioChanges += ReadFile("scenario.xex") != scenariosBefore;
    // The vector of trace lines would grow with the run; only the files,
    // the hub and the program's own state are looked at.
    vft::TraceClear();
  }
  // At least one scenario is left, so the hub's set can be held against it.
  if (Scenarios() == 0 && AnyControlled()) RunDialog(Dialogs, 5);

  EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "descriptors opened and not closed";
  // The mix did change the files, many times over: adds, saves, deletes.
  EXPECT_GT(configChanges, Dialogs / 5);
  EXPECT_GT(scenarioChanges, Dialogs / 10);
  CloseDataFiles();
  CloseLink();

  // One more start: its pushes find nothing left pending.
  ASSERT_TRUE(RunNetsetupSession("0\n"));
  const std::string config = ReadFile("config.xex");
  const std::string scenarios = ReadFile("scenario.xex");

  std::vector<Record> records;
  ASSERT_TRUE(WalkConfig(config, &records)) << "config.xex ends inside a record";
  std::set<std::string> recorded;
  for (const Record& r : records) {
    EXPECT_TRUE(recorded.insert(r.id).second) << "two records for " << Hex(r.id);
    EXPECT_EQ(r.syncFlag, SyncInSync) << Hex(r.id);
    const hubsim::RadioDevice* device = hub.FindDevice({uint8_t(r.id[0]), uint8_t(r.id[1])});
    ASSERT_NE(device, nullptr) << Hex(r.id);
    EXPECT_TRUE(device->Registered);
    // What the device stores is what the record holds, bar the reading it
    // fills in itself when asked.
    std::string stored(device->Image.begin(), device->Image.end());
    EXPECT_EQ(stored.substr(0, NameAt + NameSize), r.image.substr(0, NameAt + NameSize)) << Hex(r.id);
  }
  std::set<std::string> inHub;
  for (const hubsim::Address& id : hub.Roster()) inHub.insert(std::string{char(id[0]), char(id[1])});
  EXPECT_EQ(recorded, inHub) << "the hub's Roster and config.xex disagree";
  for (const hubsim::RadioDevice& d : hub.Devices()) {
    if (d.Registered) {
      EXPECT_TRUE(inHub.count(std::string{char(d.Current[0]), char(d.Current[1])})) << "registered, not present";
    }
  }

  size_t scenarioRecords = 0;
  ASSERT_TRUE(WalkScenarios(scenarios, &scenarioRecords)) << "scenario.xex ends inside a record";
  ASSERT_FALSE(scenarios.empty());
  EXPECT_EQ(uint8_t(scenarios[0]), ScenarioInSync);
  if (scenarioRecords > 0) {
    EXPECT_EQ(std::string(hub.Scenarios().begin(), hub.Scenarios().end()), scenarios.substr(ScenarioDataAt));
  }

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const long peak = PeakRssKib();
  RecordProperty("dialogs", Dialogs);
  RecordProperty("peak_rss_kib", int(peak));
  RecordProperty("descriptors", descriptorsBefore);
  std::printf("long run: %d dialogs (refresh %d, add %d, delete %d, edit %d, scenario %d, clock %d) in %.2f s,"
              " %d changes of config.xex and %d of scenario.xex, %u frames relayed, %zu records and %zu scenarios"
              " at the end, %d descriptors before and after, peak RSS %ld KiB\n",
              Dialogs, chosen[1], chosen[2], chosen[3], chosen[4], chosen[5], chosen[6], seconds, configChanges,
              scenarioChanges, hub.Counts().Relayed, records.size(), scenarioRecords, descriptorsBefore, peak);
}

}  // namespace
