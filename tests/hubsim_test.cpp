// The virtual hub and its radio devices, driven over the virtual FT232's
// driver operations in virtual time, as the program's link drives them.
// The program's own link and dialogs are tested elsewhere against this hub.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "platform/pause.h"
#include "platform/usbserial.h"
#include "support/hub_frame.h"
#include "support/session.h"

namespace {

using hubsim::Address;
using hubsim::Bytes;
using hubsim::Fault;
using hubsim::VirtualHub;
using testing_support::FrameOf;

constexpr uint64_t SettleNs = 0xFFFFFF;
constexpr uint64_t Second = 1000000000ull;
constexpr uint32_t StatusQueries = 30;
constexpr uint32_t FrameBufferSize = 81;

// 2026-03-14 12:34:56 UTC, a Saturday.
constexpr int64_t Saturday = 1773491696;

const Bytes ReadClock = {0x11, 0x12};
const Bytes SetClock = {0x11, 0x13};
const Bytes GetRoster = {0x11, 0x14};
const Bytes RelayNext = {0x11, 0x15};
const Bytes FetchReply = {0x11, 0x16};
const Bytes RosterAdd = {0x11, 0x17};
const Bytes RosterRemove = {0x11, 0x18};
const Bytes LoadScenarios = {0x11, 0x20};
const Bytes NoAnswer = {0x01, 0x00};

enum class Outcome { Frame, NoReply, BadLength, BadChecksum, TooLong };

struct Received {
  Outcome outcome = Outcome::NoReply;
  Bytes payload;
  uint32_t settles = 0;
};

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string HexPairs(const Bytes& bytes) {
  std::string text;
  char pair[4];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, text.empty() ? "%02x" : " %02x", b);
    text += pair;
  }
  return text;
}

size_t ImageLength(uint8_t type) { return hubsim::ImageLength(type); }

// The program's side of the link, as the link does it: CTS before a write,
// RTS dropped and a settle delay before each status query, the queue read
// once its count held still.
class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    vft::Reset(vft::TimeMode::Virtual);
    hub.SetPcTime(Saturday);
    hub.Attach();
    ASSERT_TRUE(OpenAsTheLinkDoes());
  }

  // The line set up for the hub, the latency timer at 1 ms, both buffers
  // purged and RTS raised.
  bool OpenAsTheLinkDoes() {
    if (UsbOpen(0, &handle) != UsbOk) return false;
    UsbSetBaudRate(handle, 250000);
    UsbSetDataCharacteristics(handle, 8, 0, 0);
    UsbSetLatencyTimer(handle, 1);
    UsbPurge(handle, PurgeReceive | PurgeTransmit);
    UsbSetRts(handle);
    return true;
  }

  bool Send(const Bytes& payload) {
    uint32_t status = 0;
    UsbGetModemStatus(handle, &status);
    if (!(status & ModemStatusCts)) return false;
    Bytes frame = FrameOf(payload);
    uint32_t written = 0;
    UsbWrite(handle, frame.data(), uint32_t(frame.size()), &written);
    return true;
  }

  Received Receive() {
    Received r;
    uint32_t count = 0;
    uint32_t start = vft::SettleDelays();
    for (uint32_t poll = 1;; ++poll) {
      uint32_t previous = count;
      UsbClrRts(handle);
      PauseNanoseconds(SettleNs);
      uint32_t tx = 0, events = 0;
      UsbGetStatus(handle, &count, &tx, &events);
      r.settles = vft::SettleDelays() - start;
      if (poll == StatusQueries) return r;
      if (count != 0 && count == previous) break;
    }
    Bytes bytes(count);
    uint32_t got = 0;
    UsbRead(handle, bytes.data(), count, &got);
    UsbSetRts(handle);
    if (count > FrameBufferSize) {
      r.outcome = Outcome::TooLong;
      return r;
    }
    if (count < 2 || bytes[0] != count - 2) {
      r.outcome = Outcome::BadLength;
      return r;
    }
    uint8_t sum = 0;
    for (uint32_t i = 1; i + 1 < count; ++i) sum = uint8_t(sum + bytes[i]);
    if (sum != bytes[count - 1]) {
      r.outcome = Outcome::BadChecksum;
      return r;
    }
    r.outcome = Outcome::Frame;
    r.payload.assign(bytes.begin() + 1, bytes.end() - 1);
    return r;
  }

  Received Query(const Bytes& command) {
    Send(command);
    return Receive();
  }

  void Relay(Address to, uint8_t code, const Bytes& data = {}) {
    Send(RelayNext);
    Send(Cat({uint8_t(4 + data.size()), to[0], to[1], 0x11, code}, data));
    PauseNanoseconds(SettleNs);
  }

  // The device answer through FetchReply; an empty payload when none came.
  Bytes Fetch() {
    Received r = Query(FetchReply);
    return r.outcome == Outcome::Frame ? r.payload : Bytes{};
  }

  Bytes Ask(Address to, uint8_t code) {
    Relay(to, code);
    return Fetch();
  }

  // A new image for a device of this type: DeviceId, name, settings.
  static Bytes NewImage(Address id, uint8_t type) {
    Bytes image(ImageLength(type));
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(0x30 + i);
    image[0] = id[0];
    image[1] = id[1];
    return image;
  }

  VirtualHub hub;
  int handle = 0;
};

Address Factory(uint8_t type) { return {0x88, uint8_t(type << 4 | 1)}; }

// --- LocalCommands ------------------------------------------------------------

TEST_F(HubTest, FreshNetworkHasSevenUnregisteredDevicesAndNothingElse) {
  ASSERT_EQ(hub.Devices().size(), 7u);
  for (uint8_t type = 1; type <= 7; ++type) {
    const hubsim::RadioDevice& d = hub.Devices()[type - 1];
    EXPECT_EQ(d.Type, type);
    EXPECT_EQ(d.Current, Factory(type));
    EXPECT_FALSE(d.Registered);
    EXPECT_EQ(d.Image.size(), ImageLength(type));
  }
  std::vector<size_t> lengths;
  for (uint8_t type = 1; type <= 7; ++type) lengths.push_back(ImageLength(type));
  EXPECT_EQ(lengths, (std::vector<size_t>{54, 40, 25, 11, 11, 24, 24}));
  EXPECT_TRUE(hub.Roster().empty());
  EXPECT_TRUE(hub.Scenarios().empty());
  EXPECT_EQ(hub.Clock()[7], 0x00);
}

TEST_F(HubTest, ReadClockAnswersThePcTimeInBcdAfterTwoSettleDelays) {
  struct Case {
    int64_t pc;
    Bytes clock;
  } cases[] = {
      {Saturday, {0x56, 0x34, 0x12, 6, 0x14, 0x03, 0x26, 0x00}},
      {1773619199, {0x59, 0x59, 0x23, 0, 0x15, 0x03, 0x26, 0x00}},  // a Sunday
      {4102444798, {0x58, 0x59, 0x23, 4, 0x31, 0x12, 0x99, 0x00}},  // the last year of the clock
      {946684800, {0x00, 0x00, 0x00, 6, 0x01, 0x01, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    hub.SetPcTime(c.pc);
    vft::TraceClear();
    Received r = Query(ReadClock);
    ASSERT_EQ(r.outcome, Outcome::Frame);
    EXPECT_EQ(r.payload, Cat({0x01}, c.clock));
    EXPECT_EQ(r.settles, 2u);
    std::vector<std::string> events = vft::TraceEvents();
    EXPECT_EQ(events[1], "rx " + HexPairs(FrameOf(r.payload)));
  }
}

// A hub's clock counts its seconds from the moment it is set, not at the
// phase of the PC's: set half a second into a PC second, it turns a whole
// second later.
TEST_F(HubTest, ClockCountsWholeSecondsFromTheMomentItIsSet) {
  vft::Advance(Second / 2);
  Send(SetClock);
  Send({0x10, 0x09, 0x08, 0, 0x20, 0x07, 0x31, 0x5A});
  vft::Advance(Second * 3 / 4);
  EXPECT_EQ(hub.Clock()[0], 0x10) << "three quarters of a second after the setting";
  vft::Advance(Second / 4);
  EXPECT_EQ(hub.Clock()[0], 0x11) << "a whole second after the setting";
}

TEST_F(HubTest, ClockRunsWithTimeAndKeepsWhatSetClockSent) {
  vft::Advance(61 * Second);
  EXPECT_EQ(Query(ReadClock).payload, (Bytes{0x01, 0x57, 0x35, 0x12, 6, 0x14, 0x03, 0x26, 0x00}));

  // 2031-07-20 08:09:10, a Sunday, with an eighth byte the hub keeps as set.
  const Bytes set = {0x10, 0x09, 0x08, 0, 0x20, 0x07, 0x31, 0x5A};
  Send(SetClock);
  Send(set);
  EXPECT_EQ(hub.Clock(), (hubsim::ClockBytes{0x10, 0x09, 0x08, 0, 0x20, 0x07, 0x31, 0x5A}));
  vft::Advance(50 * Second);
  EXPECT_EQ(Query(ReadClock).payload, (Bytes{0x01, 0x00, 0x10, 0x08, 0, 0x20, 0x07, 0x31, 0x5A}));
}

TEST_F(HubTest, RosterFollowsRosterAddAndRosterRemove) {
  EXPECT_EQ(Query(GetRoster).payload, (Bytes{0x02}));
  for (Bytes id : {Bytes{0x01, 0x41}, Bytes{0x02, 0x11}, Bytes{0x01, 0x41}, Bytes{0x03, 0x61}}) {
    Send(RosterAdd);
    Send(id);
  }
  EXPECT_EQ(Query(GetRoster).payload, (Bytes{0x02, 0x01, 0x41, 0x02, 0x11, 0x03, 0x61}));
  Send(RosterRemove);
  Send({0x02, 0x11});
  EXPECT_EQ(Query(GetRoster).payload, (Bytes{0x02, 0x01, 0x41, 0x03, 0x61}));
  EXPECT_EQ(hub.Roster(), (std::vector<Address>{{0x01, 0x41}, {0x03, 0x61}}));
}

TEST_F(HubTest, LoadScenariosKeepsTheSetUpToTheClosingFrame) {
  Bytes first(50), second(15);
  for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(i + 1);
  for (size_t i = 0; i < second.size(); ++i) second[i] = uint8_t(0xA0 + i);
  Send(LoadScenarios);
  Send(first);
  Send(second);
  EXPECT_TRUE(hub.Scenarios().empty()) << "the set counts only once it is closed";
  Send({0x00});
  EXPECT_EQ(hub.Scenarios(), Cat(first, second));

  // Until its closing frame a load keeps the set the hub had; every frame
  // before that one is data, even one that looks like a command.
  Send(LoadScenarios);
  Send({0x07, 0x01});
  Send(GetRoster);
  EXPECT_EQ(hub.Scenarios(), Cat(first, second));
  EXPECT_EQ(hub.Counts().Replies, 0u);
  Send({0x00});
  EXPECT_EQ(hub.Scenarios(), Cat({0x07, 0x01}, GetRoster));
  EXPECT_EQ(Query(GetRoster).payload, (Bytes{0x02})) << "back to commands after the closing frame";
}

TEST_F(HubTest, FramesWithWrongLengthOrChecksumAreIgnored) {
  Bytes badSum = FrameOf(ReadClock);
  badSum.back() ^= 0xFF;
  Bytes badLength = FrameOf(ReadClock);
  badLength[0] = 3;
  Bytes unknown = FrameOf({0x11, 0x30});
  for (const Bytes& frame : {badSum, badLength, unknown}) {
    uint32_t written = 0;
    UsbWrite(handle, frame.data(), uint32_t(frame.size()), &written);
    EXPECT_EQ(Receive().outcome, Outcome::NoReply);
  }
  EXPECT_EQ(hub.Counts().Seen, 3u);
  EXPECT_EQ(hub.Counts().Ignored, 3u);
  EXPECT_EQ(hub.Counts().Replies, 0u);
}

// --- Relayed messages -----------------------------------------------------------

TEST_F(HubTest, DiscoverFindsUnregisteredDevicesInNetworkOrder) {
  for (uint8_t type = 1; type <= 7; ++type) {
    Bytes answer = Ask(hubsim::DiscoveryAddress, hubsim::DiscoverCode);
    ASSERT_EQ(answer, (Bytes{0x01, 0x01, 0x88, uint8_t(type << 4 | 1)}));
    // With a device of the same DeviceType registered already, as the add dialog picks.
    Address id = {0x01, uint8_t(type << 4 | 1)};
    Relay(Factory(type), hubsim::AssignIdCode, NewImage(id, type));
    const hubsim::RadioDevice* d = hub.FindDevice(id);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->Registered);
    EXPECT_EQ(d->Image, NewImage(id, type));
  }
  EXPECT_EQ(Ask(hubsim::DiscoveryAddress, hubsim::DiscoverCode), NoAnswer);
}

TEST_F(HubTest, ForgetMakesADeviceUnregisteredAtItsFactoryAddress) {
  const Address id = {0x01, 0x41};
  Relay(Factory(4), hubsim::AssignIdCode, NewImage(id, 4));
  EXPECT_EQ(hub.FindDevice(Factory(4)), nullptr);
  Relay(id, hubsim::ForgetCode);
  EXPECT_EQ(hub.FindDevice(id), nullptr);
  const hubsim::RadioDevice* d = hub.FindDevice(Factory(4));
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->Registered);
  // Devices 1 to 3 are still unregistered and answer first.
  EXPECT_EQ(Ask(hubsim::DiscoveryAddress, hubsim::DiscoverCode), (Bytes{0x01, 0x01, 0x88, 0x11}));
}

// A device switched off hears nothing: not Discover (the next fresh device
// answers in its place), not AssignId, not ReadSettings; switched on again,
// it holds what it held.
TEST_F(HubTest, ASwitchedOffDeviceHearsNothingUntilItIsOnAgain) {
  const Address id = {0x01, 0x41};
  hub.Devices()[0].Off = true;
  EXPECT_EQ(Ask(hubsim::DiscoveryAddress, hubsim::DiscoverCode), (Bytes{0x01, 0x01, 0x88, 0x21}));
  hub.Devices()[3].Off = true;
  Relay(Factory(4), hubsim::AssignIdCode, NewImage(id, 4));
  EXPECT_FALSE(hub.Devices()[3].Registered);
  hub.Devices()[3].Off = false;
  Relay(Factory(4), hubsim::AssignIdCode, NewImage(id, 4));
  ASSERT_TRUE(hub.Devices()[3].Registered);
  hub.Devices()[3].Off = true;
  EXPECT_EQ(Ask(id, hubsim::ReadSettingsCode), NoAnswer);
  hub.Devices()[3].Off = false;
  EXPECT_EQ(Ask(id, hubsim::ReadSettingsCode), Cat({0x01, 0x01}, NewImage(id, 4)));
}

// Two fresh devices of one DeviceType answer at their own addresses, told
// apart by k: AssignId to one leaves the other fresh, and Discover then
// finds the other.
TEST_F(HubTest, TwoFreshDevicesOfOneTypeAreToldApartByTheirNumber) {
  hub.Devices() = {hubsim::MakeDevice(6, 1), hubsim::MakeDevice(6, 2)};
  EXPECT_EQ(Ask(hubsim::DiscoveryAddress, hubsim::DiscoverCode), (Bytes{0x01, 0x01, 0x88, 0x61}));
  const Address id = {0x01, 0x61};
  Relay({0x88, 0x62}, hubsim::AssignIdCode, NewImage(id, 6));
  EXPECT_FALSE(hub.Devices()[0].Registered);
  EXPECT_TRUE(hub.Devices()[1].Registered);
  EXPECT_EQ(Ask(hubsim::DiscoveryAddress, hubsim::DiscoverCode), (Bytes{0x01, 0x01, 0x88, 0x61}));
}

TEST_F(HubTest, ReadSettingsReturnsWhatWriteSettingsStoredWithTheReadingFilledIn) {
  struct Case {
    uint8_t type;
    int temperatureAt;  // -1: the device has no sensor of its own
  } cases[] = {{1, 52}, {2, -1}, {3, -1}, {4, -1}, {5, -1}, {6, 22}, {7, 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    const Address id = {0x05, uint8_t(c.type << 4 | 2)};
    Relay(Factory(c.type), hubsim::AssignIdCode, NewImage(id, c.type));
    Bytes settings(ImageLength(c.type) - 2);
    for (size_t i = 0; i < settings.size(); ++i) settings[i] = uint8_t(0xC0 + i);
    Relay(id, hubsim::WriteSettingsCode, settings);

    Bytes expected = Cat({id[0], id[1]}, settings);
    Bytes answer = Ask(id, hubsim::ReadSettingsCode);
    ASSERT_EQ(answer.size(), 2 + expected.size());
    EXPECT_EQ(answer[0], 0x01);
    EXPECT_EQ(answer[1], 0x01);
    Bytes image(answer.begin() + 2, answer.end());
    if (c.temperatureAt >= 0) {
      for (int i : {c.temperatureAt, c.temperatureAt + 1}) {
        EXPECT_TRUE(image[i] >= '0' && image[i] <= '9') << "reading byte " << i;
        expected[i] = image[i];
      }
    }
    EXPECT_EQ(image, expected);
  }
}

TEST_F(HubTest, MessagesOfTheWrongSizeChangeNothing) {
  const Address id = {0x01, 0x41};
  Relay(Factory(4), hubsim::AssignIdCode, Bytes(ImageLength(4) - 1, 0x33));
  EXPECT_FALSE(hub.FindDevice(Factory(4))->Registered);
  Relay(Factory(4), hubsim::AssignIdCode, NewImage(id, 4));
  Bytes before = hub.FindDevice(id)->Image;
  Relay(id, hubsim::WriteSettingsCode, Bytes(ImageLength(4), 0x44));
  EXPECT_EQ(hub.FindDevice(id)->Image, before);
  // A count that does not match the frame: the hub does not relay it.
  Send(RelayNext);
  Send({0x09, id[0], id[1], 0x11, hubsim::ForgetCode});
  EXPECT_TRUE(hub.FindDevice(id)->Registered);
}

TEST_F(HubTest, FetchReplyTakesTheAnswerOnceAndANewRelayDropsAStaleOne) {
  Relay(hubsim::DiscoveryAddress, hubsim::DiscoverCode);
  EXPECT_EQ(Fetch(), (Bytes{0x01, 0x01, 0x88, 0x11}));
  EXPECT_EQ(Fetch(), NoAnswer);

  Relay(hubsim::DiscoveryAddress, hubsim::DiscoverCode);
  // Nobody has this address: the earlier answer is not its answer.
  EXPECT_EQ(Ask({0x07, 0x77}, hubsim::ReadSettingsCode), NoAnswer);
  EXPECT_EQ(Fetch(), NoAnswer);
}

// --- Faults ---------------------------------------------------------------------

TEST_F(HubTest, EachFaultSpoilsTheReplyTheWayTheLinkSeesIt) {
  // The GetRoster reply of an empty Roster, 01 02 02, under each fault.
  struct Case {
    const char* name;
    Fault fault;
    Outcome outcome;
    Bytes payload;           // when a frame is accepted
    uint32_t stillComing;    // bytes of it not yet arrived when the receive ended
  } cases[] = {
      {"none", Fault::None, Outcome::Frame, {0x02}, 0},
      {"drop", Fault::Drop, Outcome::NoReply, {}, 0},
      {"delay", Fault::Delay, Outcome::NoReply, {}, 3},
      {"split", Fault::Split, Outcome::BadLength, {}, 2},
      {"checksum", Fault::BadChecksum, Outcome::BadChecksum, {}, 0},
      {"length", Fault::BadLength, Outcome::BadLength, {}, 0},
      {"two frames", Fault::TwoFrames, Outcome::BadLength, {}, 0},
      {"overfill", Fault::Overfill, Outcome::TooLong, {}, 0},
      {"wrong kind", Fault::WrongKind, Outcome::Frame, {0x01}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vft::Reset(vft::TimeMode::Virtual);
    VirtualHub fresh;
    fresh.Attach();
    ASSERT_TRUE(OpenAsTheLinkDoes());
    fresh.InjectFault(c.fault);

    Received r = Query(GetRoster);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.payload, c.payload);
    EXPECT_EQ(fresh.Counts().Replies, 1u);
    EXPECT_EQ(vft::PendingToSend(), c.stillComing);
    EXPECT_EQ(vft::ReceiveQueueCount(), 0u) << "whatever arrived was read";
  }
}

TEST_F(HubTest, FaultsApplyToAsManyRepliesAsAskedInOrder) {
  hub.InjectFault(Fault::Drop, 2);
  hub.InjectFault(Fault::None);
  hub.InjectFault(Fault::BadChecksum);
  EXPECT_EQ(Query(ReadClock).outcome, Outcome::NoReply);
  EXPECT_EQ(Query(ReadClock).outcome, Outcome::NoReply);
  EXPECT_EQ(Query(ReadClock).outcome, Outcome::Frame);
  EXPECT_EQ(Query(ReadClock).outcome, Outcome::BadChecksum);
  EXPECT_EQ(Query(ReadClock).outcome, Outcome::Frame);

  hub.InjectFault(Fault::Drop, 3);
  hub.ClearFaults();
  EXPECT_EQ(Query(ReadClock).outcome, Outcome::Frame);
}

TEST_F(HubTest, CtsHeldLowKeepsEveryFrameOutUntilCleared) {
  hub.InjectFault(Fault::CtsLow);
  EXPECT_FALSE(Send(GetRoster));
  EXPECT_EQ(hub.Counts().Seen, 0u);
  hub.ClearFaults();
  EXPECT_EQ(Query(GetRoster).payload, (Bytes{0x02}));
  std::vector<std::string> events = vft::TraceEvents();
  EXPECT_NE(std::find(events.begin(), events.end(), "cts 0"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "cts 1"), events.end());
}

// --- State file -----------------------------------------------------------------

class HubStateTest : public HubTest {
 protected:
  // A network that has seen every kind of change.
  void Populate() {
    hub.Devices()[5].Off = true;  // kept by the first change's save
    const Address id = {0x01, 0x41};
    Relay(Factory(4), hubsim::AssignIdCode, NewImage(id, 4));
    Relay(Factory(1), hubsim::AssignIdCode, NewImage({0x02, 0x11}, 1));
    Relay({0x02, 0x11}, hubsim::ForgetCode);
    Send(RosterAdd);
    Send({id[0], id[1]});
    Send(SetClock);
    Send({0x10, 0x09, 0x08, 0, 0x20, 0x07, 0x31, 0x5A});
    Send(LoadScenarios);
    Send({0x01, 0x01, 'L', 'i', 'g', 'h', 't', 's', ' ', ' ', 0x01, 0x41, 0x11, 0x20, 0xFE});
    Send({0x00});
  }

  testing_support::WorkFolder folder;
};

TEST_F(HubStateTest, SavedNetworkComesBackWhole) {
  hub.KeepStateIn("virtualhub.state");
  Populate();
  std::string saved = testing_support::ReadFile("virtualhub.state");
  EXPECT_EQ(saved, hub.Serialize()) << "kept after every change";
  EXPECT_FALSE(testing_support::FileExists("virtualhub.state.tmp"));

  VirtualHub again;
  again.SetPcTime(Saturday);
  std::string error;
  ASSERT_EQ(again.Load("virtualhub.state", &error), hubsim::LoadResult::Loaded) << error;
  EXPECT_EQ(again.Serialize(), saved);
  EXPECT_EQ(again.Roster(), hub.Roster());
  EXPECT_EQ(again.Scenarios(), hub.Scenarios());
  // The second hub's PC time starts later, by the virtual time the changes
  // took, so its clock may stand a second behind; all else is the same.
  auto clockAgain = again.Clock(), clock = hub.Clock();
  auto seconds = [](uint8_t bcd) { return (bcd >> 4) * 10 + (bcd & 0x0F); };
  EXPECT_LE(seconds(clock[0]) - seconds(clockAgain[0]), 1);
  EXPECT_GE(seconds(clock[0]) - seconds(clockAgain[0]), 0);
  clockAgain[0] = clock[0];
  EXPECT_EQ(clockAgain, clock);
  ASSERT_EQ(again.Devices().size(), hub.Devices().size());
  for (size_t i = 0; i < hub.Devices().size(); ++i) {
    EXPECT_EQ(again.Devices()[i].Current, hub.Devices()[i].Current);
    EXPECT_EQ(again.Devices()[i].Registered, hub.Devices()[i].Registered);
    EXPECT_EQ(again.Devices()[i].Image, hub.Devices()[i].Image);
    EXPECT_EQ(again.Devices()[i].Off, hub.Devices()[i].Off);
  }

  // The forgotten device goes back to its own factory address.
  again.Attach();
  EXPECT_EQ(Ask(hubsim::DiscoveryAddress, hubsim::DiscoverCode), (Bytes{0x01, 0x01, 0x88, 0x11}));
}

TEST_F(HubStateTest, MissingOrDamagedFileGivesAFreshNetwork) {
  Populate();
  const std::string good = hub.Serialize();
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"other file", "hello\n"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"bad hex", replace("device 0141", "device 01x1")},
      {"image too short", replace("\nscenarios", "\ndevice 8811 1 1 0 00\nscenarios")},
      {"type 9", replace("device 8811 1 ", "device 8811 9 ")},
      {"registered 2", replace(" 1 1 0 ", " 1 1 2 ")},
      {"power neither on nor off", replace("\nscenarios", " on\nscenarios")},
      {"unknown line", good + "\x1b[2Jwho\n"},
      {"extra field", replace("clock-eighth 5a", "clock-eighth 5a 00")},
      {"twice", good + "roster\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::WriteFile("virtualhub.state", c.text);
    VirtualHub loaded;
    std::string error;
    EXPECT_EQ(loaded.Load("virtualhub.state", &error), hubsim::LoadResult::Damaged);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\x1b'), std::string::npos) << "the file's bytes never reach the terminal";
    EXPECT_EQ(loaded.Serialize(), VirtualHub().Serialize());
  }

  VirtualHub missing;
  std::string error;
  EXPECT_EQ(missing.Load("no-such.state", &error), hubsim::LoadResult::Missing);
  EXPECT_EQ(missing.Serialize(), VirtualHub().Serialize());
}

// --- What the hub waits for, across program runs ------------------------------

class StrictHubTest : public HubStateTest {
 protected:
  void SetUp() override {
    HubStateTest::SetUp();
    hub.SetStrict(true);
    hub.KeepStateIn("virtualhub.state");
  }

  // The program ends, however it ends, and starts again: the hub stays on
  // and a new run finds the network as the state file holds it.
  void NextProgramRun() {
    VirtualHub again;
    again.SetStrict(true);
    again.SetPcTime(Saturday);
    std::string error;
    ASSERT_EQ(again.Load("virtualhub.state", &error), hubsim::LoadResult::Loaded) << error;
    hub.Fresh();
    ASSERT_TRUE(hub.Parse(again.Serialize(), &error)) << error;
  }

  std::string WaitingLine() {
    std::string saved = testing_support::ReadFile("virtualhub.state");
    size_t at = saved.find("\nwaiting ");
    return at == std::string::npos ? "" : saved.substr(at + 1, saved.find('\n', at + 1) - at - 1);
  }
};

// Each sequence cut after its command: the next run's first Frame is taken
// as what the hub waited for, never as the command it is.
TEST_F(StrictHubTest, ACutSequenceStillWaitsAtTheNextRun) {
  struct Case {
    const char* name;
    Bytes command;
    const char* line;
  } cases[] = {
      {"RosterAdd", RosterAdd, "waiting roster-add - -"},
      {"RosterRemove", RosterRemove, "waiting roster-remove - -"},
      {"SetClock", SetClock, "waiting clock - -"},
      {"RelayNext", RelayNext, "waiting message - -"},
      {"LoadScenarios", LoadScenarios, "waiting scenarios - -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub.PowerCycle();
    Send(c.command);
    EXPECT_EQ(WaitingLine(), c.line);
    NextProgramRun();
    const uint32_t replies = hub.Counts().Replies;
    Send(GetRoster);
    EXPECT_EQ(hub.Counts().Replies, replies) << "GetRoster is no command to a hub that waits";
  }
  // The last case left a load open with the GetRoster bytes in it.
  EXPECT_EQ(WaitingLine(), "waiting scenarios 1114 -");
  EXPECT_EQ(std::count(hub.Roster().begin(), hub.Roster().end(), Address{0x11, 0x14}), 0)
      << "the removal took 11 14 as its DeviceId, and it was in no Roster";

  hub.PowerCycle();
  Send(RosterAdd);
  NextProgramRun();
  Send(GetRoster);
  EXPECT_EQ(hub.Roster(), (std::vector<Address>{{0x11, 0x14}})) << "the ghost entry a cut add leaves";
  EXPECT_EQ(WaitingLine(), "");
}

TEST_F(StrictHubTest, DataOfAWrongSizeIsDroppedAndTheWaitGoesOn) {
  Send(SetClock);
  Send(ReadClock);
  Send({0x00});
  EXPECT_EQ(hub.Counts().Replies, 0u);
  EXPECT_EQ(hub.Waiting(), "clock");
  Send({0x10, 0x09, 0x08, 0, 0x20, 0x07, 0x31, 0x5A});
  EXPECT_EQ(hub.Waiting(), "command");
  EXPECT_EQ(hub.Clock()[2], 0x08);

  Send(RosterAdd);
  Send({0x05, 0x41, 0x00});
  EXPECT_TRUE(hub.Roster().empty());
  Send({0x05, 0x41});
  EXPECT_EQ(hub.Roster(), (std::vector<Address>{{0x05, 0x41}}));
}

TEST_F(StrictHubTest, OnlyAPowerCycleEndsTheWait) {
  Send(RosterAdd);
  NextProgramRun();
  NextProgramRun();
  EXPECT_EQ(hub.Waiting(), "roster-add");
  hub.PowerCycle();
  EXPECT_EQ(WaitingLine(), "") << "the power cycle is saved";
  EXPECT_EQ(Query(GetRoster).payload, (Bytes{0x02}));
}

// A write cut in its middle leaves the start of a Frame in the receiver,
// across program runs; the next bytes are its rest, and what follows them
// the next Frames.
TEST_F(StrictHubTest, AFrameCutInItsWriteIsCompletedByTheNextBytes) {
  hub.CutNextWrite(2);
  Send(GetRoster);
  EXPECT_EQ(hub.PartFrame(), (Bytes{0x02, 0x11}));
  EXPECT_EQ(WaitingLine(), "waiting command - 0211");
  NextProgramRun();
  EXPECT_EQ(hub.PartFrame(), (Bytes{0x02, 0x11}));

  // 02 11 | 02 11: a bad checksum, dropped; 14 25 starts a Frame of 20 bytes.
  EXPECT_EQ(Query(GetRoster).outcome, Outcome::NoReply);
  EXPECT_EQ(hub.PartFrame(), (Bytes{0x14, 0x25}));

  // A run of zero bytes and 01 00 00 closes any such Frame and leaves the
  // receiver at the start of the next one, whatever the run's parity.
  for (uint32_t keep : {1u, 2u, 3u}) {
    SCOPED_TRACE(keep);
    hub.PowerCycle();
    hub.CutNextWrite(keep);
    Send(GetRoster);
    Bytes filler(257, 0x00);
    filler.insert(filler.end(), {0x01, 0x00, 0x00});
    uint32_t written = 0;
    UsbWrite(handle, filler.data(), uint32_t(filler.size()), &written);
    EXPECT_TRUE(hub.PartFrame().empty());
    EXPECT_EQ(Query(GetRoster).payload, (Bytes{0x02}));
  }
}

TEST_F(StrictHubTest, TheLenientHubStartsEveryRunIdle) {
  hub.SetStrict(false);
  Populate();
  Send(RosterAdd);
  EXPECT_EQ(hub.Waiting(), "roster-add");
  EXPECT_EQ(WaitingLine(), "");
  VirtualHub again;
  std::string error;
  ASSERT_EQ(again.Load("virtualhub.state", &error), hubsim::LoadResult::Loaded) << error;
  EXPECT_EQ(again.Waiting(), "command");
}

TEST_F(StrictHubTest, ADamagedWaitingLineIsRefused) {
  Send(RosterAdd);
  const std::string good = testing_support::ReadFile("virtualhub.state");
  auto replace = [&](const std::string& to) {
    std::string text = good;
    const std::string from = "waiting roster-add - -";
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  for (const std::string& line : {std::string("waiting sleeping - -"), std::string("waiting roster-add 00 -"),
                                  std::string("waiting command - -"), std::string("waiting command - 0211aa00"),
                                  std::string("waiting clock -")}) {
    SCOPED_TRACE(line);
    testing_support::WriteFile("virtualhub.state", replace(line));
    VirtualHub loaded;
    std::string error;
    EXPECT_EQ(loaded.Load("virtualhub.state", &error), hubsim::LoadResult::Damaged);
  }
}

}  // namespace
