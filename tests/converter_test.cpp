// The virtual FT232 as a converter: received bytes reach the host in packets,
// full or when the latency timer runs out; the line settings OpenLink makes
// are the only ones that carry a reply; and netsetup's link, with its long
// settle delay, receives every reply length whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter_fixture.h"
#include "hubsim/virtual_hub.h"
#include "network/network.h"
#include "support/hub_test.h"

using namespace testing_support;
using namespace converter_testing;

namespace {

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// --- Packets ------------------------------------------------------------------

struct PacketCase {
  const char* name;
  uint8_t latencyMs;
  uint32_t bytes;             // sent back to back from the start
  uint64_t sinceLastPacket;   // where the timer stands at the start
  std::vector<vft::Packet> packets;  // times counted from the start
};

const PacketCase packetCases[] = {
    {"ShortBurstWaitsForTheTimer", 16, 10, 0, {{16 * Millisecond, 10}}},
    {"FullPacketGoesAtOnceAndRestartsTheTimer", 16, 81, 0,
     {{62 * vft::ByteTimeNs, 62}, {62 * vft::ByteTimeNs + 16 * Millisecond, 19}}},
    // The 10th byte arrives as the timer runs out and still goes with it.
    {"TimerRunningOutMidReplySplitsIt", 16, 20, 15600 * Microsecond,
     {{400 * Microsecond, 10}, {16400 * Microsecond, 10}}},
    // The idle chip sent status-only packets at 16, 32, ... 96 ms.
    {"IdleChipKeepsItsTimerRunning", 16, 10, 103 * Millisecond, {{9 * Millisecond, 10}}},
    {"OneMillisecondHandsOverEachMillisecond", 1, 81, 0,
     {{1 * Millisecond, 25}, {2 * Millisecond, 25}, {3 * Millisecond, 25}, {4 * Millisecond, 6}}},
};

class Packets : public ::testing::TestWithParam<PacketCase> {};

TEST_P(Packets, BytesReachTheHostOnlyInPackets) {
  const PacketCase& c = GetParam();
  OpenWithLatency(c.latencyMs);
  vft::Advance(vft::TimerRunsOutAt() - vft::Now());
  vft::Advance(c.sinceLastPacket);
  const uint64_t start = vft::Now();
  const size_t before = vft::Packets().size();
  std::string bytes(c.bytes, '\x5A');
  vft::PeerSend(U(bytes), c.bytes, 0, 0, /*gated=*/false);

  vft::Advance(c.packets.front().At - 1);
  EXPECT_EQ(vft::ReceiveQueueCount(), 0u) << "nothing before the first packet";
  EXPECT_EQ(vft::PendingToSend(), c.bytes);
  vft::Advance(200 * Millisecond);
  std::vector<vft::Packet> got(vft::Packets().begin() + long(before), vft::Packets().end());
  for (vft::Packet& p : got) p.At -= start;
  ASSERT_EQ(got.size(), c.packets.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].At, c.packets[i].At) << "packet " << i;
    EXPECT_EQ(got[i].Bytes, c.packets[i].Bytes) << "packet " << i;
  }
  EXPECT_EQ(vft::ReceiveQueueCount(), c.bytes);
  EXPECT_EQ(vft::PendingToSend(), 0u);
  CloseLink();
}

INSTANTIATE_TEST_SUITE_P(Converter, Packets, ::testing::ValuesIn(packetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LatencyTimer, IsSixteenMillisecondsUntilTheLinkSetsOneAndZeroIsRefused) {
  FreshProcess();
  EXPECT_EQ(vft::LatencyMs(), vft::DefaultLatencyMs);
  EXPECT_EQ(vft::TimerRunsOutAt(), 16 * Millisecond);
  ASSERT_EQ(OpenLink(), LinkOpenResult::Opened);
  EXPECT_EQ(vft::LatencyMs(), 1);
  EXPECT_NE(UsbSetLatencyTimer(State.Link.DeviceHandle, 0), UsbOk);
  EXPECT_EQ(vft::LatencyMs(), 1);

  // A new value counts from the last packet; one whose moment has passed
  // runs out at once.
  uint64_t last = vft::TimerRunsOutAt() - Millisecond;
  ASSERT_EQ(UsbSetLatencyTimer(State.Link.DeviceHandle, 16), UsbOk);
  EXPECT_EQ(vft::TimerRunsOutAt(), last + 16 * Millisecond);
  vft::Advance(5 * Millisecond);
  ASSERT_EQ(UsbSetLatencyTimer(State.Link.DeviceHandle, 2), UsbOk);
  EXPECT_EQ(vft::TimerRunsOutAt(), vft::Now() + 2 * Millisecond) << "ran out now, the next is 2 ms on";
  CloseLink();
}

// --- Line settings ------------------------------------------------------------

TEST(LineSettings, OpenLinkSetsUpTheLineTheHubNeeds) {
  FreshProcess();
  EXPECT_FALSE(vft::SettingsMatchTheHub()) << "the chip powers up at 9600 baud";
  ASSERT_EQ(OpenLink(), LinkOpenResult::Opened);
  vft::LineSettings line = vft::Settings();
  EXPECT_EQ(line.Baud, 250000u);
  EXPECT_EQ(line.WordLength, 8);
  EXPECT_EQ(line.StopBits, 0);
  EXPECT_EQ(line.Parity, 0);
  EXPECT_EQ(line.Purged, 3u);
  EXPECT_TRUE(vft::SettingsMatchTheHub());
  CloseLink();
}

// OpenLink's set-up done by hand, one value at a time changed.
struct LineCase {
  const char* name;
  uint32_t baud = 250000;
  uint8_t wordLength = 8;
  uint8_t stopBits = 0;
  uint8_t parity = 0;
  uint32_t purgeMask = PurgeReceive | PurgeTransmit;
  bool carries = false;  // a reply gets through
};

const LineCase lineCases[] = {
    {.name = "AsOpenLinkDoes", .carries = true},
    {.name = "Baud115200", .baud = 115200},
    {.name = "Baud9600", .baud = 9600},
    {.name = "SevenDataBits", .wordLength = 7},
    {.name = "TwoStopBits", .stopBits = 2},
    {.name = "OddParity", .parity = 1},
    {.name = "EvenParity", .parity = 2},
    {.name = "ReceivePurgeOnly", .purgeMask = PurgeReceive},
    {.name = "TransmitPurgeOnly", .purgeMask = PurgeTransmit},
    {.name = "NoPurge", .purgeMask = 0},
};

class LineSetUp : public HubTest, public ::testing::WithParamInterface<LineCase> {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    CloseLink();
    const LineCase& c = GetParam();
    LinkState& link = State.Link;
    ASSERT_EQ(UsbOpen(0, &link.DeviceHandle), UsbOk);
    link.DeviceOpen = true;
    ASSERT_EQ(UsbSetBaudRate(link.DeviceHandle, c.baud), UsbOk);
    ASSERT_EQ(UsbSetDataCharacteristics(link.DeviceHandle, c.wordLength, c.stopBits, c.parity), UsbOk);
    UsbSetLatencyTimer(link.DeviceHandle, 1);
    if (c.purgeMask) UsbPurge(link.DeviceHandle, c.purgeMask);
    UsbSetRts(link.DeviceHandle);
  }
};

TEST_P(LineSetUp, OnlyTheHubsSettingsCarryAReply) {
  const LineCase& c = GetParam();
  // The hub's Roster is empty: a reply that gets through empties ours.
  State.Network.Roster.Count = 5;
  RefreshRoster();
  EXPECT_EQ(State.Network.Roster.Count, c.carries ? 0 : 5);
  EXPECT_EQ(hub.Counts().Ignored, c.carries ? 0u : 1u) << "the hub frames the request alike or not";

  // A reply from the line, whatever the hub made of the request.
  std::string reply = Frame(Bytes({0x02, 0x01, 0x41}));
  vft::PeerSend(U(reply), uint32_t(reply.size()));
  EXPECT_EQ(ReceiveFrame(), c.carries ? 0 : -1);
  std::string read(reinterpret_cast<const char*>(State.Link.FrameBuffer.data()), reply.size());
  if (c.carries) {
    EXPECT_EQ(read, reply);
  } else {
    std::string complement = reply;
    for (char& b : complement) b = char(~b);
    EXPECT_EQ(read, complement) << "each byte arrives as its complement";
  }
}

INSTANTIATE_TEST_SUITE_P(Converter, LineSetUp, ::testing::ValuesIn(lineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineSettings, ValuesTheChipCannotTakeAreRefusedAndChangeNothing) {
  FreshProcess();
  ASSERT_EQ(OpenLink(), LinkOpenResult::Opened);
  int h = State.Link.DeviceHandle;
  EXPECT_NE(UsbSetBaudRate(h, 0), UsbOk);
  EXPECT_NE(UsbSetBaudRate(h, 4000000), UsbOk);
  EXPECT_NE(UsbSetDataCharacteristics(h, 6, 0, 0), UsbOk);
  EXPECT_NE(UsbSetDataCharacteristics(h, 8, 1, 0), UsbOk);
  EXPECT_NE(UsbSetDataCharacteristics(h, 8, 0, 5), UsbOk);
  EXPECT_TRUE(vft::SettingsMatchTheHub());
  CloseLink();
}

// --- netsetup's settle delay --------------------------------------------------

TEST(ReplyLengths, EveryLengthIsReceivedWholeAtTheLinksOneMillisecond) {
  Sweep sweep = SweepReplyLengths(AsOpenLinkSetsIt);
  EXPECT_EQ(sweep.failures, "");
  EXPECT_EQ(sweep.mostQueries, 2u) << "whole before the first status query";
}

// The chip's default would do for this variant too: a reply in two packets
// 16 ms apart costs one status query more.
TEST(ReplyLengths, EveryLengthIsReceivedWholeEvenAtSixteenMilliseconds) {
  Sweep sweep = SweepReplyLengths(16);
  EXPECT_EQ(sweep.failures, "");
  EXPECT_EQ(sweep.mostQueries, 3u);
}

TEST(ReplyLengths, AFullFrameIsWholeByTheFirstQuery) {
  OpenWithLatency(AsOpenLinkSetsIt);
  Reception r = ReceiveWithTimerAt(ReplyOfLength(LongestFrame), 0);
  EXPECT_TRUE(r.whole);
  EXPECT_EQ(r.counts, (std::vector<uint32_t>{81, 81}));
  EXPECT_EQ(vft::Packets().size(), 4u) << "25, 25, 25 and 6, one each millisecond";
  CloseLink();
}

}  // namespace
