// The start-up settle against a full Roster: the program's Roster table
// holds 127 entries, the most it has room for. A registration under way has
// no room then and keeps its mark; a removal in front of it makes the room,
// in the program's Roster as in the hub's, within the same settle.
#include "config_fixture.h"

#include "config/config.h"

using namespace config_test;

namespace {

constexpr Id Lamp{0x01, 0x41};    // a RemoteSocket, fresh at 88 41
constexpr Id Sensor{0x01, 0x61};  // a Termosensor, registered

// 126 entries of devices that are not here, and one more.
std::vector<Id> RosterOf127(Id last) {
  std::vector<Id> roster;
  for (uint8_t b0 = 0x10; roster.size() < 126; ++b0) roster.push_back({b0, 0x21});
  roster.push_back(last);
  return roster;
}

struct FullRosterCase {
  const char* name;
  bool removalInFront;
};

void PrintTo(const FullRosterCase& c, std::ostream* os) { *os << c.name; }

const FullRosterCase fullRosterCases[] = {
    {"KeepsTheRegistrationMark", false},
    {"ARemovalInFrontMakesRoom", true},
};

class FullRoster : public ConfigTest, public ::testing::WithParamInterface<FullRosterCase> {};

TEST_P(FullRoster, SettlesOnlyWhereTheRosterHasRoom) {
  const FullRosterCase& c = GetParam();
  const std::string sensorRecord = Record(Sensor, SyncInSync, 's');
  const std::string sensorImage = sensorRecord.substr(0, sensorRecord.size() - 1);
  hubsim::RadioDevice& sensor = hub.Devices()[5];  // DeviceType 6, k = 1
  sensor.Registered = true;
  sensor.Current = {Sensor[0], Sensor[1]};
  sensor.Image.assign(sensorImage.begin(), sensorImage.end());
  const std::vector<Id> roster = RosterOf127(c.removalInFront ? Sensor : Id{0x7F, 0x21});
  HubRoster(roster);
  ProgramRoster(roster);
  const std::string registering = Record(Lamp, RegisteringFlag(0x41), 'L');
  const std::string config = (c.removalInFront ? sensorImage + char(SyncRemoving) : "") + registering;
  OpenConfig(config);

  EXPECT_EQ(SettleUnfinishedChanges(), c.removalInFront);

  const std::vector<std::string> frames = FrameEvents();
  const std::string rosterAdd = Tx(Bytes({0x11, 0x17}));
  if (!c.removalInFront) {
    EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(config));
    EXPECT_EQ(std::find(frames.begin(), frames.end(), rosterAdd), frames.end());
    EXPECT_EQ(State.Network.Roster.Count, 127);
    return;
  }
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(registering.substr(0, registering.size() - 1) + char(SyncInSync)));
  EXPECT_NE(std::find(frames.begin(), frames.end(), rosterAdd), frames.end());
  EXPECT_FALSE(RosterHolds(Sensor.data()));
  EXPECT_TRUE(RosterHolds(Lamp.data()));
  EXPECT_EQ(State.Network.Roster.Count, 127);
  EXPECT_FALSE(hub.Devices()[5].Registered) << "the Termosensor heard Forget";
}

INSTANTIATE_TEST_SUITE_P(Settle, FullRoster, ::testing::ValuesIn(fullRosterCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
