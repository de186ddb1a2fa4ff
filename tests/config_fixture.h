// Shared set-up of the configuration-store tests: a working folder, the
// virtual hub with a Roster of the test's choosing, config.xex written before
// it is opened, and builders for records and the frames expected on the wire.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "config/records.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/link.h"
#include "network/network.h"
#include "state.h"
#include "support/hub_test.h"
#include "support/session.h"

namespace config_test {

using namespace testing_support;

using Id = std::array<uint8_t, 2>;

// A record of the DeviceType in id byte 1: the DeviceId, then printable image
// bytes that tell records apart (seed, seed + 1, ...), then the SyncFlag.
inline std::string Image(Id id, char seed) {
  uint32_t length = ImageLength(DeviceTypeOf(id[1]));
  std::string image{char(id[0]), char(id[1])};
  for (uint32_t i = 2; i < length; ++i) image.push_back(char(seed + (i - 2) % 20));
  return image;
}
inline std::string Record(Id id, uint8_t syncFlag, char seed = 'A') { return Image(id, seed) + char(syncFlag); }

inline std::string IdBytes(Id id) { return std::string{char(id[0]), char(id[1])}; }

inline std::string Tx(const std::string& payload) { return "tx " + Hex(Frame(payload)); }
inline std::string Rx(const std::string& payload) { return "rx " + Hex(Frame(payload)); }

inline const std::string RelayNextFrame = Tx(Bytes({0x11, 0x15}));

// RelayNext, WriteSettings with image bytes 2 to L - 1, the settle delay.
inline std::vector<std::string> WriteSettingsEvents(const std::string& record) {
  uint32_t length = ImageLength(DeviceTypeOf(uint8_t(record[1])));
  std::string payload = Bytes({int(length + 2), uint8_t(record[0]), uint8_t(record[1]), 0x11, 0x19});
  payload += record.substr(2, length - 2);
  return {RelayNextFrame, Tx(payload), "settle"};
}

class ConfigTest : public HubTest {
 protected:

  // The hub's own Roster, as a fetch will report it.
  void HubRoster(const std::vector<Id>& ids) {
    std::string text = hub.Serialize();
    size_t at = text.find("\nroster");
    size_t end = text.find('\n', at + 1);
    std::string line = "\nroster";
    for (Id id : ids) line += " " + Hex(IdBytes(id)).erase(2, 1);
    text.replace(at, end - at, line);
    std::string error;
    ASSERT_TRUE(hub.Parse(text, &error)) << error;
  }

  // The program's in-memory Roster, without a fetch.
  static void ProgramRoster(const std::vector<Id>& ids) {
    RosterBlock& roster = State.Network.Roster;
    roster.Table.fill(0);
    for (size_t k = 0; k < ids.size(); ++k) {
      roster.Table[2 * k] = ids[k][0];
      roster.Table[2 * k + 1] = ids[k][1];
    }
    roster.Count = uint8_t(ids.size());
  }

  // config.xex with the given bytes, opened as start-up opens it; the trace
  // starts empty.
  void OpenConfig(const std::string& bytes) {
    WriteFile("config.xex", bytes);
    OpenDataFiles();
    vft::TraceClear();
  }

  // The events of one GetRoster exchange with the hub's present Roster, taken
  // from a run of its own so that a test can demand exactly that cost.
  std::vector<std::string> RosterExchangeEvents() {
    vft::TraceClear();
    RefreshRoster();
    std::vector<std::string> events = Events();
    vft::TraceClear();
    return events;
  }

};

inline std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace config_test
