// Shared set-up of the scenario tests: a working folder, the virtual hub on
// the link, scenario.xex (and config.xex) written before they are opened, and
// builders for ScenarioRecords and the frames expected on the wire.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/link.h"
#include "state.h"
#include "support/hub_test.h"
#include "support/session.h"

namespace scenario_test {

using namespace testing_support;

inline std::string Step(int id0, int id1, int mask) { return Bytes({id0, id1, 0x11, 0x20, mask}); }

// A ScenarioRecord whose steps switch sockets of device 0x05 0x41; name is
// the 8 name bytes as stored.
inline std::string Record(int number, const std::string& name, int steps) {
  std::string r = Bytes({number, steps}) + name;
  for (int i = 0; i < steps; ++i) r += Step(0x05, 0x41, i % 2 ? 0x01 : 0xFE);
  return r;
}

inline std::string Tx(const std::string& payload) { return "tx " + Hex(Frame(payload)); }

inline const std::string LoadScenariosFrame = Tx(Bytes({0x11, 0x20}));
inline const std::string LoadEndFrame = Tx(Bytes({0x00}));

// The frames of a push of data: LoadScenarios, pieces of 50, the closing 0x00.
inline std::vector<std::string> PushFrames(const std::string& data) {
  std::vector<std::string> frames{LoadScenariosFrame};
  for (size_t at = 0; at < data.size(); at += 50) frames.push_back(Tx(data.substr(at, 50)));
  frames.push_back(LoadEndFrame);
  return frames;
}

inline std::string HubSet(const hubsim::VirtualHub& hub) {
  return std::string(hub.Scenarios().begin(), hub.Scenarios().end());
}

class ScenarioTest : public HubTest {
 protected:

  // The data files with the given bytes, opened as start-up opens them; the
  // trace starts empty.
  void OpenFiles(const std::string& scenarios, const std::string& config = "") {
    WriteFile("scenario.xex", scenarios);
    WriteFile("config.xex", config);
    OpenDataFiles();
    vft::TraceClear();
  }

};

}  // namespace scenario_test
