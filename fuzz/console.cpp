// Fuzz target "console": arbitrary console lines into the whole program
// (RunNetsetup: start-up, the main loop and every dialog) against the
// virtual hub with its seven devices. The input is the typed text itself.
//
// Besides what the harness checks at every read, listing and frame: at the
// end both files hold whole records only, config.xex holds exactly one
// record per device in the hub's Roster, the hub holds the scenario set
// that scenario.xex holds (or, with its last record deleted, the set it took
// before, scenario.xex pending), and neither the hub nor sequence.xex has a
// sequence under way.
#include <algorithm>
#include <set>

#include "hubsim/virtual_hub.h"
#include "support/harness.h"
#include "support/session.h"

using namespace fuzzing;

namespace {

void CheckConfigFile(const std::string& file, const hubsim::VirtualHub& hub) {
  std::multiset<std::string> records;
  size_t at = 0;
  while (at < file.size()) {
    FUZZ_CHECK(at + 2 <= file.size(), "config.xex ends inside a DeviceId");
    uint32_t length = ConfigImageLength(uint8_t(file[at + 1]));
    FUZZ_CHECK(length > 0, "config.xex holds a record of no DeviceType at " + std::to_string(at));
    FUZZ_CHECK(at + length + 1 <= file.size(), "config.xex ends inside a record");
    uint8_t flag = uint8_t(file[at + length]);
    FUZZ_CHECK(flag == 0x00 || flag == 0x01 || flag == 0xFF, "a SyncFlag no writer uses");
    records.insert(file.substr(at, 2));
    at += length + 1;
  }
  std::multiset<std::string> present;
  for (const hubsim::Address& id : hub.Roster()) present.insert(std::string{char(id[0]), char(id[1])});
  FUZZ_CHECK(records == present, "config.xex records and the hub's Roster differ: " +
                                     std::to_string(records.size()) + " records, " +
                                     std::to_string(present.size()) + " present");
}

// The hub takes every frame, so a set with a record is loaded and in sync.
// The one set left pending is one of no record: no command empties the
// hub's set, so after the last delete the hub keeps the set it last took and
// the flag stays pending; with no record and no pending flag the hub has
// never been given a set at all.
void CheckScenarioFile(const std::string& file, const hubsim::VirtualHub& hub) {
  if (file.empty()) return;
  std::string data;
  for (const ModelScenario& r : ModelScenarios(file)) data += file.substr(r.At, r.Length);
  FUZZ_CHECK(1 + data.size() == file.size(), "scenario.xex holds bytes behind its last whole record");
  const std::string held(hub.Scenarios().begin(), hub.Scenarios().end());
  if (!data.empty()) {
    FUZZ_CHECK(file[0] == 0, "scenario.xex left pending with a hub that takes every frame");
    FUZZ_CHECK(held == data, "the hub's scenario set is not the file's");
  } else if (file[0] == 1) {
    FUZZ_CHECK(!held.empty(), "scenario.xex pending with no record, and the hub holds no set to differ from it");
  } else {
    FUZZ_CHECK(file[0] == 0, "scenario.xex holds a flag of neither value");
    FUZZ_CHECK(held.empty(), "scenario.xex in sync with no record, and the hub still holds a set");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The end of input ends the program as "0" does, so every input ends.
  const std::string lines(reinterpret_cast<const char*>(data), size);
  StartInput();
  hubsim::VirtualHub hub;
  hub.SetPcTime(1700000000);
  hub.Attach();
  bool ended = testing_support::RunNetsetupSession(lines);
  FUZZ_CHECK(ended, "the program did not end at the end of its input");
  CheckConfigFile(ReadWholeFile("config.xex"), hub);
  CheckScenarioFile(ReadWholeFile("scenario.xex"), hub);
  // A run that ended by its own exit finished every sequence it began: the
  // hub waits for a command and sequence.xex records nothing under way.
  FUZZ_CHECK(hub.Waiting() == "command", "the hub is left waiting for " + hub.Waiting());
  FUZZ_CHECK(hub.PartFrame().empty(), "the hub holds part of a Frame");
  const std::string sequence = ReadWholeFile("sequence.xex");
  FUZZ_CHECK(sequence.find_first_not_of('\0') == std::string::npos, "sequence.xex records a sequence under way");
  EndProcess();
  return 0;
}
