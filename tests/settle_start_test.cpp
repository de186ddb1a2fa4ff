// The start-up settle: every state that a cut of a registration or a removal
// leaves in config.xex and on the network is finished by ONE start of the
// program with no other command, rolling forward only; a device switched off
// keeps its registration or removal mark until a start finds it on again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/records.h"
#include "ending/ending.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "platform/console.h"
#include "support/session.h"
#include "support/settle_invariant.h"

using namespace testing_support;
using hubsim::Address;
using hubsim::MakeDevice;

namespace {

std::string Tx(const std::string& payload) { return "tx " + Hex(Frame(payload)); }

// Fan (02 51), a RemoteSocket registered and in sync, stands in front of the
// record under way, and Heater (03 41) behind it, so that a record removed
// moves the later one forward.
const std::string FanImage = Bytes({0x02, 0x51}) + "Fan" + Bytes({0, 0, 0, 0, 0, 0x06});
const std::string HeaterImage = Bytes({0x03, 0x41}) + "Heater" + Bytes({0, 0, 0});
// Lamp (01 41), a RemoteSocket as the add dialog builds it, and Sensor
// (01 61), a Termosensor.
const std::string LampImage = Bytes({0x01, 0x41}) + "Lamp" + Bytes({0, 0, 0, 0, 0});
const std::string SensorImage = Bytes({0x01, 0x61}) + "Sensor" + std::string(16, '\0');
constexpr Address LampId = {0x01, 0x41};
constexpr Address FanId = {0x02, 0x51};
constexpr Address HeaterId = {0x03, 0x41};
constexpr Address SensorId = {0x01, 0x61};

std::string Rec(const std::string& image, uint8_t flag) { return image + char(flag); }

const std::string AssignIdToLamp = Tx(Bytes({0x0F, 0x88, 0x41, 0x11, 0x16}) + LampImage);
const std::string RosterAddFrame = Tx(Bytes({0x11, 0x17}));
const std::string RosterRemoveFrame = Tx(Bytes({0x11, 0x18}));
const std::string ForgetLamp = Tx(Bytes({0x04, 0x01, 0x41, 0x11, 0x17}));

enum Device : size_t { Fan, Heater, Lamp, FirstSensor, SecondSensor };

struct SettleCase {
  const char* name;
  std::function<void(hubsim::VirtualHub&)> network;  // the devices as the cut left them
  std::vector<Address> rosterBefore;                 // the hub's Roster the cut left
  std::string config;                                // config.xex the cut left
  std::string settled;                               // config.xex after one start
  std::vector<Address> roster;                       // the hub's Roster after it
  std::vector<std::string> sent;                     // frames that must be on the wire
  std::vector<std::string> notSent;                  // frames that must not be
  bool markKept = false;                             // a change waits for its device
  std::string onAgain = "";                          // config.xex once a kept removal's device is on
  // A removal whose device forgot its DeviceId before the cut: no device
  // answers at it again, so the mark waits for the user's word.
  bool waitsForTheUser = false;
};

void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

void Register(hubsim::VirtualHub& hub, size_t index, const std::string& image) {
  hubsim::RadioDevice& d = hub.Devices()[index];
  d.Registered = true;
  d.Current = {uint8_t(image[0]), uint8_t(image[1])};
  d.Image.assign(image.begin(), image.end());
}

// Fan registered; Heater, Lamp and two Termosensors (k = 1 and 2) fresh.
void BaseNetwork(hubsim::VirtualHub& hub) {
  hub.Devices() = {MakeDevice(5, 1), MakeDevice(4, 2), MakeDevice(4, 1), MakeDevice(6, 1), MakeDevice(6, 2)};
  Register(hub, Fan, FanImage);
}

std::string WithRoster(const hubsim::VirtualHub& hub, const std::vector<Address>& roster) {
  std::string text = hub.Serialize();
  size_t at = text.find("\nroster");
  size_t end = text.find('\n', at + 1);
  std::string line = "\nroster";
  for (Address id : roster) line += " " + Hex(std::string(id.begin(), id.end())).erase(2, 1);
  text.replace(at, end - at, line);
  return text;
}

const std::string Fan0 = Rec(FanImage, SyncInSync);
const std::string Heater0 = Rec(HeaterImage, SyncInSync);

void HeaterOn(hubsim::VirtualHub& hub) { Register(hub, Heater, HeaterImage); }
void LampRegistered(hubsim::VirtualHub& hub) { Register(hub, Lamp, LampImage); }
void Nothing(hubsim::VirtualHub&) {}

const SettleCase settleCases[] = {
    // Killed right after the append: the device never heard AssignId. It
    // gets it now at its fresh address 88 41, answers at 01 41 with the
    // image, and the hub's Roster learns it.
    {"RegistrationCutAfterTheAppend", Nothing, {FanId}, Fan0 + Rec(LampImage, RegisteringFlag(0x41)),
     Fan0 + Rec(LampImage, SyncInSync), {FanId, LampId}, {AssignIdToLamp, RosterAddFrame}, {}},
    // Killed after AssignId: the device answers at its DeviceId with its own
    // image, so only RosterAdd is missing; AssignId is not sent again.
    {"RegistrationCutAfterAssignId", LampRegistered, {FanId}, Fan0 + Rec(LampImage, RegisteringFlag(0x41)),
     Fan0 + Rec(LampImage, SyncInSync), {FanId, LampId}, {RosterAddFrame}, {AssignIdToLamp}},
    // Killed after RosterAdd, before the mark: only the mark is missing.
    {"RegistrationCutAfterRosterAdd", LampRegistered, {FanId, LampId}, Fan0 + Rec(LampImage, RegisteringFlag(0x41)),
     Fan0 + Rec(LampImage, SyncInSync), {FanId, LampId}, {}, {AssignIdToLamp, RosterAddFrame}},
    // Switched off across the restart: nothing answers, so the mark stays,
    // nothing reaches the Roster, and the next start tries again.
    {"RegistrationOfADeviceSwitchedOff", [](hubsim::VirtualHub& hub) { hub.Devices()[Lamp].Off = true; }, {FanId},
     Fan0 + Rec(LampImage, RegisteringFlag(0x41)), Fan0 + Rec(LampImage, RegisteringFlag(0x41)), {FanId},
     {AssignIdToLamp}, {RosterAddFrame}, true},
    {"RegistrationCutAfterAssignIdOfADeviceSwitchedOff",
     [](hubsim::VirtualHub& hub) {
       LampRegistered(hub);
       hub.Devices()[Lamp].Off = true;
     },
     {FanId}, Fan0 + Rec(LampImage, RegisteringFlag(0x41)), Fan0 + Rec(LampImage, RegisteringFlag(0x41)), {FanId},
     {}, {RosterAddFrame}, true},
    // Two fresh Termosensors: the mark's k (2) names the one that was being
    // added, and the other stays fresh.
    {"RegistrationOfTheSecondOfTwoFreshDevicesOfOneType", Nothing, {FanId},
     Fan0 + Rec(SensorImage, RegisteringFlag(0x62)), Fan0 + Rec(SensorImage, SyncInSync), {FanId, SensorId},
     {Tx(Bytes({0x1C, 0x88, 0x62, 0x11, 0x16}) + SensorImage), RosterAddFrame},
     {Tx(Bytes({0x1C, 0x88, 0x61, 0x11, 0x16}) + SensorImage)}},
    // Killed after the removal's mark, before Forget: Forget and RosterRemove
    // go now, and the record leaves the file; Heater moves forward.
    {"RemovalCutBeforeForget",
     [](hubsim::VirtualHub& hub) {
       LampRegistered(hub);
       HeaterOn(hub);
     },
     {FanId, LampId, HeaterId}, Fan0 + Rec(LampImage, SyncRemoving) + Heater0, Fan0 + Heater0, {FanId, HeaterId},
     {ForgetLamp, RosterRemoveFrame}, {}},
    // The device heard Forget before the cut: it is fresh again, and what
    // answers at a fresh address may be another device of its type, so
    // nothing is sent and the mark waits for the user.
    {"RemovalCutAfterForget", HeaterOn, {FanId, LampId, HeaterId}, Fan0 + Rec(LampImage, SyncRemoving) + Heater0,
     Fan0 + Rec(LampImage, SyncRemoving) + Heater0, {FanId, LampId, HeaterId}, {}, {ForgetLamp, RosterRemoveFrame},
     true, "", true},
    // Cut before Forget, and the device switched off across the restart: it
    // answers neither at its DeviceId nor at its fresh address, so Forget
    // would go unheard and the device come back bearing a DeviceId nothing
    // knows. The mark stays, the device stays listed, and the start after
    // it is on again finishes the removal.
    {"RemovalCutBeforeForgetOfADeviceSwitchedOff",
     [](hubsim::VirtualHub& hub) {
       LampRegistered(hub);
       HeaterOn(hub);
       hub.Devices()[Lamp].Off = true;
     },
     {FanId, LampId, HeaterId}, Fan0 + Rec(LampImage, SyncRemoving) + Heater0,
     Fan0 + Rec(LampImage, SyncRemoving) + Heater0, {FanId, LampId, HeaterId}, {}, {ForgetLamp, RosterRemoveFrame},
     true, Fan0 + Heater0},
    // Killed after RosterRemove: only the record is left, and the device
    // that forgot its DeviceId answers at it no more: the mark waits for
    // the user (the delete dialog lists the record).
    {"RemovalCutAfterRosterRemove", HeaterOn, {FanId, HeaterId}, Rec(LampImage, SyncRemoving) + Fan0 + Heater0,
     Rec(LampImage, SyncRemoving) + Fan0 + Heater0, {FanId, HeaterId}, {}, {ForgetLamp, RosterRemoveFrame}, true,
     "", true},
    // Cut after RosterRemove of a device that was off: it still bears its
    // DeviceId, answers there once on, and hears Forget then.
    {"RemovalCutAfterRosterRemoveOfADeviceSwitchedOff",
     [](hubsim::VirtualHub& hub) {
       LampRegistered(hub);
       HeaterOn(hub);
       hub.Devices()[Lamp].Off = true;
     },
     {FanId, HeaterId}, Rec(LampImage, SyncRemoving) + Fan0 + Heater0, Rec(LampImage, SyncRemoving) + Fan0 + Heater0,
     {FanId, HeaterId}, {}, {ForgetLamp, RosterRemoveFrame}, true, Fan0 + Heater0},
    // A Roster reply that lost Lamp's entry (cut short): the removal still
    // makes the device forget its DeviceId and the hub drop it.
    {"RemovalCutBeforeForgetWithARosterReplyShortOfIt",
     [](hubsim::VirtualHub& hub) {
       LampRegistered(hub);
       hub.InjectFault(hubsim::Fault::Short);
     },
     {FanId, LampId}, Fan0 + Rec(LampImage, SyncRemoving), Fan0, {FanId}, {ForgetLamp, RosterRemoveFrame}, {}},
    // A removal and a registration in one file, each settled.
    {"EveryMarkOfOneFile", HeaterOn, {FanId, HeaterId},
     Rec(HeaterImage, SyncRemoving) + Fan0 + Rec(LampImage, RegisteringFlag(0x41)), Fan0 + Rec(LampImage, SyncInSync),
     {FanId, LampId}, {AssignIdToLamp, RosterAddFrame, RosterRemoveFrame}, {}},
};

class Settle : public ::testing::TestWithParam<SettleCase> {
 protected:
  // The network and the files as the cut left them; the Roster holds every
  // registered device and the one a removal under way has not removed yet.
  void Prepare(const SettleCase& c) {
    BaseNetwork(hub);
    c.network(hub);
    std::string error;
    ASSERT_TRUE(hub.Parse(WithRoster(hub, c.rosterBefore), &error)) << error;
    WriteFile("config.xex", c.config);
    WriteFile("scenario.xex", Bytes({0}));
  }

  // One start of the program, left at once by "0" on the main screen.
  std::string StartOnce() {
    FreshProcess();
    hub.Attach();
    ConsoleCaptureOutput(true);
    EXPECT_TRUE(RunNetsetupSession("0\n"));
    ConsoleCaptureOutput(false);
    uint32_t length = 0;
    const char* captured = ConsoleCapturedOutput(&length);
    return std::string(captured, length);
  }

  void ExpectInvariant(bool markKept) {
    for (const std::string& why : InvariantBreaks(hub, ReadFile("config.xex"), markKept, false)) ADD_FAILURE() << why;
  }

  WorkFolder folder;
  hubsim::VirtualHub hub;
};

TEST_P(Settle, OneStartFinishesTheChangeByRollingForward) {
  const SettleCase& c = GetParam();
  Prepare(c);
  StartOnce();
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(c.settled));
  std::vector<Address> roster = hub.Roster();
  std::vector<Address> wanted = c.roster;
  std::sort(roster.begin(), roster.end());
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(roster, wanted);
  const std::vector<std::string> events = Events();
  for (const std::string& frame : c.sent)
    EXPECT_NE(std::find(events.begin(), events.end(), frame), events.end()) << "not sent: " << frame;
  for (const std::string& frame : c.notSent)
    EXPECT_EQ(std::find(events.begin(), events.end(), frame), events.end()) << "sent: " << frame;
  ExpectInvariant(c.markKept);
  // A start that finds nothing under way sends nothing of a change.
  if (!c.markKept) {
    StartOnce();
    EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(c.settled));
    for (const std::string& e : Events()) {
      EXPECT_NE(e, RosterAddFrame);
      EXPECT_NE(e, RosterRemoveFrame);
    }
    return;
  }
  hub.Devices()[Lamp].Off = false;
  StartOnce();
  if (c.waitsForTheUser) {
    EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(c.settled));
    ExpectInvariant(true);
    return;
  }
  // The device switched on again: the next start removes it ...
  if (!c.onAgain.empty()) {
    EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(c.onAgain));
    EXPECT_EQ(std::find(hub.Roster().begin(), hub.Roster().end(), LampId), hub.Roster().end());
    EXPECT_FALSE(hub.Devices()[Lamp].Registered) << "the device forgot its DeviceId";
    ExpectInvariant(false);
    return;
  }
  // ... or registers it.
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(Fan0 + Rec(LampImage, SyncInSync)));
  EXPECT_NE(std::find(hub.Roster().begin(), hub.Roster().end(), LampId), hub.Roster().end());
  const hubsim::RadioDevice* lamp = hub.FindDevice(LampId);
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(Hex(std::string(lamp->Image.begin(), lamp->Image.end())), Hex(LampImage));
  ExpectInvariant(false);
}

// The converter pulled out at every driver call of the start that settles:
// the program ends there, and whatever it had done, the next start (the
// converter back in, the hub started again) settles the rest, so that the
// invariant holds after it.
TEST_P(Settle, AConverterPulledOutDuringTheSettleLeavesTheRestToTheNextStart) {
  const SettleCase& c = GetParam();
  Prepare(c);
  const std::string network = hub.Serialize();
  StartOnce();
  const uint32_t calls = vft::DriverCalls();
  ASSERT_GT(calls, 0u);
  // As a tty does, the driver's buffer may take the writes past the unplug:
  // a DeviceId Frame behind RosterAdd is then lost though its write returned.
  for (uint32_t at = 1; at <= 2 * calls; ++at) {
    const bool buffered = at > calls;
    SCOPED_TRACE("pulled out at driver call " + std::to_string(buffered ? at - calls : at) + " of " +
                 std::to_string(calls) + (buffered ? ", writes past it buffered and lost" : ""));
    std::string error;
    ASSERT_TRUE(hub.Parse(network, &error)) << error;
    WriteFile("config.xex", c.config);
    WriteFile("scenario.xex", Bytes({0}));
    FreshProcess();
    hub.Attach();
    vft::BufferWritesPastTheUnplug(buffered);
    vft::UnplugAtCall(buffered ? at - calls : at);
    EXPECT_TRUE(RunNetsetupSession("0\n"));
    // The hub stays on through the unplug.
    StartOnce();
    // Pulled out behind a Forget that the device heard, a removal waits for
    // the user's word: no device answers at its DeviceId any more.
    const std::string after = ReadFile("config.xex");
    std::vector<ConfigRecord> records;
    WalkConfig(after, &records);
    std::string withoutWaiting;
    bool waits = false;
    for (const ConfigRecord& r : records) {
      const hubsim::RadioDevice* device = hub.FindDevice(r.Id);
      if (r.Sync == SyncRemoving && !(device && device->Registered)) {
        waits = true;
        continue;
      }
      withoutWaiting += r.Image + char(r.Sync);
    }
    if (after != c.settled && waits) {
      EXPECT_EQ(Hex(withoutWaiting), Hex(c.settled));
      ExpectInvariant(true);
      continue;
    }
    EXPECT_EQ(Hex(after), Hex(c.settled));
    ExpectInvariant(c.markKept);
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, Settle, ::testing::ValuesIn(settleCases),
                         [](const auto& info) { return std::string(info.param.name); });

class SettleTest : public Settle {};

// Without a Roster reply (asked twice) the settle cannot tell what the hub
// lists: every mark stays as it is, Fan's too, and nothing of a change is sent.
TEST_F(SettleTest, NoRosterReplyLeavesEveryMarkForTheNextStart) {
  const std::string marks = Rec(LampImage, RegisteringFlag(0x41)) + Rec(HeaterImage, SyncRemoving);
  Prepare({"", HeaterOn, {FanId, HeaterId}, Fan0 + marks, "", {}, {}, {}});
  FreshProcess();
  hub.Attach();
  hub.InjectFault(hubsim::Fault::Drop, 2);
  ASSERT_TRUE(RunNetsetupSession("0\n"));
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(Fan0 + marks));
  for (const std::string& e : Events()) {
    EXPECT_NE(e, AssignIdToLamp);
    EXPECT_NE(e, RosterRemoveFrame);
  }
}

// Damage inside config.xex: nothing behind the first invalid pair is
// settled, sent or marked, and the program says once, after the terminal is
// back, where to look.
TEST_F(SettleTest, NothingBehindDamageIsTouchedAndTheEndSaysWhereToLook) {
  const std::string config =
      Fan0 + Bytes({0x09, 0x90}) + Rec(LampImage, RegisteringFlag(0x41)) + Rec(HeaterImage, SyncRemoving);
  Prepare({"", HeaterOn, {FanId, HeaterId}, config, "", {}, {}, {}});
  const std::string terminal = StartOnce();
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(config));
  for (const std::string& e : Events()) {
    EXPECT_NE(e, AssignIdToLamp);
    EXPECT_NE(e, RosterRemoveFrame);
  }
  const std::string line = "netsetup: config.xex is damaged: netsetup-inspect --check shows where\n";
  ASSERT_GE(terminal.size(), line.size());
  EXPECT_EQ(terminal.substr(terminal.size() - line.size()), line);
  EXPECT_EQ(terminal.find(line), terminal.size() - line.size()) << "said once";
}

// A removal mark on Lamp 04 42, a DeviceId whose byte 1 the add raised (its
// own fresh address is 88 41), Lamp switched off, and a fresh RemoteSocket
// waiting at 88 42: the other device's answer finishes nothing. The mark
// stays, nothing is sent to 04 42 or the Roster, and the start says that a
// deletion waits; once Lamp is on again the next start removes it.
TEST_F(SettleTest, ARemovalWaitsForItsOwnDeviceNotAnotherAtAFreshAddress) {
  const std::string lampImage = Bytes({0x04, 0x42}) + "Lamp" + Bytes({0, 0, 0, 0, 0});
  const std::string config = Fan0 + Rec(lampImage, SyncRemoving);
  Prepare({"",
           [&](hubsim::VirtualHub& hub) {
             Register(hub, Lamp, lampImage);
             hub.Devices()[Lamp].Off = true;
           },
           {FanId, {0x04, 0x42}}, config, "", {}, {}, {}});
  const std::string terminal = StartOnce();
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(config));
  const std::string forget = Tx(Bytes({0x04, 0x04, 0x42, 0x11, 0x17}));
  for (const std::string& e : Events()) {
    EXPECT_NE(e, forget);
    EXPECT_NE(e, RosterRemoveFrame);
  }
  EXPECT_NE(terminal.find(std::string(RemovalWaitsLine) + "\n"), std::string::npos) << terminal;
  ExpectInvariant(true);
  hub.Devices()[Lamp].Off = false;
  StartOnce();
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(Fan0));
  EXPECT_FALSE(hub.Devices()[Lamp].Registered);
  EXPECT_EQ(hub.Roster(), std::vector<Address>{FanId});
  ExpectInvariant(false);
}

// Two removals in a row whose records differ in length: removing the first
// moves the second forward, and the walk must not step over it.
TEST_F(SettleTest, TheRecordRightBehindARemovedOneIsSettledToo) {
  const std::string config = Rec(LampImage, SyncRemoving) + Rec(SensorImage, SyncRemoving) + Fan0;
  Prepare({"",
           [](hubsim::VirtualHub& hub) {
             LampRegistered(hub);
             Register(hub, FirstSensor, SensorImage);
           },
           {FanId, LampId, SensorId}, config, "", {}, {}, {}});
  StartOnce();
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(Fan0));
  EXPECT_EQ(hub.Roster(), std::vector<Address>{FanId});
  ExpectInvariant(false);
}

}  // namespace
