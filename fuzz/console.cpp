// Fuzz target "console": arbitrary console lines into the whole program
// (RunNetsetup: start-up, the main loop and every dialog) against the
// virtual hub with its seven devices. The input is the typed text itself.
//
// Besides what the harness checks at every read, listing and frame: at the
// end both files hold whole records only, config.xex holds exactly one
// record per device in the hub's Roster, and the hub holds the scenario set
// that scenario.xex holds.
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

void CheckScenarioFile(const std::string& file, const hubsim::VirtualHub& hub) {
  if (file.empty()) return;
  FUZZ_CHECK(file[0] == 0, "scenario.xex left pending with a hub that takes every frame");
  std::string data;
  for (const ModelScenario& r : ModelScenarios(file)) data += file.substr(r.At, r.Length);
  FUZZ_CHECK(1 + data.size() == file.size(), "scenario.xex holds bytes behind its last whole record");
  // With no record left the hub keeps the set it last took.
  if (!data.empty())
    FUZZ_CHECK(std::string(hub.Scenarios().begin(), hub.Scenarios().end()) == data,
               "the hub's scenario set is not the file's");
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
  EndProcess();
  return 0;
}
