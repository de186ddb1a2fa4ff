// The Roster and the clock: how a GetRoster reply becomes the Roster table,
// the clock's BCD rule, and the ReadClock/SetClock exchanges on the wire.
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/screen.h"
#include "hubsim/virtual_ft232.h"
#include "link/link.h"
#include "network/network.h"
#include "platform/console.h"
#include "platform/localtime.h"
#include "state.h"
#include "support/scripted_peer.h"
#include "support/session.h"

using namespace testing_support;

namespace {

// Payloads stand here without length byte and checksum. Frame adds both, so 11 14 goes out as 02
// 11 14 25, where 25 is 11 + 14.
const std::string GetRosterPayload = Bytes({0x11, 0x14});
const std::string ReadClockPayload = Bytes({0x11, 0x12});

class NetworkTest : public ::testing::Test {
 protected:
  // The peer is attached before the link opens, and the trace is cleared last, so events of the
  // opening cannot stand ahead of the frames that the tests look up by position.
  void SetUp() override {
    FreshProcess();
    peer.Attach();
    ASSERT_EQ(OpenLink(), LinkOpenResult::Opened);
    vft::TraceClear();
  }
  void TearDown() override { CloseLink(); }
  ScriptedPeer peer;
};

struct RosterCase {
  const char* name;
  bool answered;
  std::string reply;        // payload of the GetRoster reply
  uint8_t count;            // Roster count afterwards
  // Reaches past the expected entries into the 0xAA fill where it can, which shows where the
  // writing stopped.
  std::string tableStart;   // the table's first bytes afterwards
};

// Entry i is the byte i, then 0x40 with i's low four bits: entry 17 is 11 41. Neither byte is zero
// for 1 to 39, so no entry ends the copy early.
std::string Ids(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += Bytes({i, 0x40 | (i & 0x0F)});
  return s;
}

// Every case starts from a Roster of five entries over a table of 0xAA.
const std::string Earlier(12, '\xAA');

// The lead byte 0x02 marks a Roster reply and is not copied. The two zero bytes follow the last
// byte copied, not the last whole entry: after 01 41 07 they stand behind the 07, while the count
// is 3 / 2 = 1.
const RosterCase rosterCases[] = {
    {"LeadByteAlone", true, Bytes({0x02}), 0, Bytes({0, 0, 0xAA})},
    {"FourBytesAreTwoEntries", true, Bytes({0x02, 0x01, 0x41, 0x02, 0x42}),
     2, Bytes({0x01, 0x41, 0x02, 0x42, 0, 0, 0xAA})},
    {"ZeroByteZeroEndsTheTable", true, Bytes({0x02, 0x00, 0x41, 0x02, 0x42}), 0, Bytes({0, 0, 0xAA})},
    {"ZeroInTheMiddleDropsWhatFollows", true, Bytes({0x02, 0x01, 0x41, 0x00, 0x42, 0x03, 0x43}),
     1, Bytes({0x01, 0x41, 0, 0, 0xAA})},
    {"OddByteStaysUncounted", true, Bytes({0x02, 0x01, 0x41, 0x07}), 1, Bytes({0x01, 0x41, 0x07, 0, 0, 0xAA})},
    {"LargestReplyGives39Entries", true, Bytes({0x02}) + Ids(39), 39, Ids(39) + Bytes({0, 0, 0xAA})},
    {"OtherKindEmptiesTheCountOnly", true, Bytes({0x01, 0x05, 0x45}), 0, Earlier},
    {"NoReplyKeepsEverything", false, "", 5, Earlier},
};

class RosterCases : public NetworkTest, public ::testing::WithParamInterface<RosterCase> {};

TEST_P(RosterCases, RefreshRosterCopiesUpToTheFirstZeroByte) {
  const RosterCase& c = GetParam();
  State.Network.Roster.Table.fill(0xAA);
  State.Network.Roster.Count = 5;
  // Left unscripted, the request gets no reply, and the table and the count of 5 must survive.
  if (c.answered) peer.Answer(GetRosterPayload, Frame(c.reply));
  RefreshRoster();
  EXPECT_EQ(State.Network.Roster.Count, c.count);
  // Compared by length, since the expected bytes hold zeros that would end a C string.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(State.Network.Roster.Table.data()), c.tableStart.size()),
            c.tableStart);
  EXPECT_EQ(FrameEvents().front(), "tx 02 11 14 25");
}

INSTANTIATE_TEST_SUITE_P(Network, RosterCases, ::testing::ValuesIn(rosterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A settle delay goes with each status query: the first query sees the count, the second finds it
// unchanged, and the reply is read.
TEST_F(NetworkTest, AGoodRosterReplyCostsTwoSettleDelays) {
  peer.Answer(GetRosterPayload, Frame(Bytes({0x02, 0x01, 0x41})));
  RefreshRoster();
  EXPECT_EQ(vft::SettleDelays(), 2u);
  EXPECT_TRUE(RosterHolds(reinterpret_cast<const uint8_t*>("\x01\x41")));
  // Differs from the entry in its second byte alone, so the first byte is not enough for a match.
  EXPECT_FALSE(RosterHolds(reinterpret_cast<const uint8_t*>("\x01\x42")));
}

struct BcdCase {
  int value;
  uint8_t bcd;
};

// Tens go into the high nibble, units into the low one: 100 has ten tens and gives 0xA0. A year
// before 2000 counts as negative; -1 has no tens and a remainder of -1, which as a byte is 0xFF.
TEST(Clock, BcdRuleWithTheYearAsASignedByte) {
  const BcdCase cases[] = {{0, 0x00}, {9, 0x09}, {10, 0x10}, {59, 0x59}, {99, 0x99},
                           {100, 0xA0}, {-1, 0xFF}, {-2, 0xFE}, {23, 0x23}};
  for (const BcdCase& c : cases) EXPECT_EQ(ToBcd(c.value), c.bcd) << c.value;
}

TEST_F(NetworkTest, ReadDeviceClockStoresTheBytesUnchanged) {
  peer.Answer(ReadClockPayload, Frame(Bytes({0x01, 0x59, 0x07, 0x23, 0x06, 0x31, 0x12, 0x99, 0x5A})));
  ReadDeviceClock();
  EXPECT_EQ(State.Network.ClockImage, (std::array<uint8_t, 8>{0x59, 0x07, 0x23, 0x06, 0x31, 0x12, 0x99, 0x5A}));
  // The lead byte 0x02 is not the 0x01 of a clock reply. Had this one been stored, the last byte
  // would now be 08.
  peer.Answer(ReadClockPayload, Frame(Bytes({0x02, 1, 2, 3, 4, 5, 6, 7, 8})));
  ReadDeviceClock();
  EXPECT_EQ(State.Network.ClockImage[7], 0x5A) << "a reply of another kind changes nothing";
}

struct SetClockCase {
  const char* name;
  LocalTime pc;
  bool hubAnswers;
  std::string sent;  // the 8-byte clock frame's payload
};

// The PC time lists year, month, weekday, day, hour, minute, second. The frame runs from seconds
// up to the year, with the weekday between hour and day: 07:08:09 on Sunday, 1 March 2026 gives 09
// 08 07 00 01 03 26.
const SetClockCase setClockCases[] = {
    {"SundayIsDayZero", {2026, 3, 0, 1, 7, 8, 9}, true, Bytes({0x09, 0x08, 0x07, 0x00, 0x01, 0x03, 0x26, 0x5A})},
    {"SaturdayIsDaySix", {2031, 12, 6, 27, 23, 59, 58}, true,
     Bytes({0x58, 0x59, 0x23, 0x06, 0x27, 0x12, 0x31, 0x5A})},
    {"NoAnswerShowsThePcTime", {2099, 1, 3, 15, 0, 0, 0}, false,
     Bytes({0x00, 0x00, 0x00, 0x03, 0x15, 0x01, 0x99, 0x5A})},
    {"YearBefore2000", {1999, 12, 5, 31, 12, 0, 0}, false, Bytes({0x00, 0x00, 0x12, 0x05, 0x31, 0x12, 0xFF, 0x5A})},
};

class SetClockCases : public NetworkTest, public ::testing::WithParamInterface<SetClockCase> {};

TEST_P(SetClockCases, SendsThePcTimeAndReadsTheHubBack) {
  const SetClockCase& c = GetParam();
  // The eighth byte last read goes back to the hub as it was.
  State.Network.ClockImage = {0, 0, 0, 0, 0, 0, 0, 0x5A};
  SetLocalTimeForTest(&c.pc);
  // Differs from the time sent, so the image at the end tells whether it came from the hub or from
  // the PC.
  const std::string readBack = Bytes({0x01, 0x11, 0x22, 0x13, 0x04, 0x05, 0x06, 0x07, 0x5A});
  if (c.hubAnswers) peer.Answer(ReadClockPayload, Frame(readBack));
  SetDeviceClock();
  // Ends the fixed time before the first ASSERT, which leaves the test on failure and would skip
  // this call.
  SetLocalTimeForTest(nullptr);
  std::vector<std::string> events = Events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], "tx 02 11 13 24");
  EXPECT_EQ(events[1], "tx " + Hex(Frame(c.sent)));
  EXPECT_EQ(events[2], "settle") << "one settle delay, then the read-back";
  EXPECT_EQ(events[3], "tx 02 11 12 23");
  std::string image(reinterpret_cast<char*>(State.Network.ClockImage.data()), 8);
  EXPECT_EQ(image, c.hubAnswers ? readBack.substr(1) : c.sent);
}

INSTANTIATE_TEST_SUITE_P(Network, SetClockCases, ::testing::ValuesIn(setClockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The year byte 0xA5 has a high nibble of ten, drawn as the character ten places after '0', a
// colon, hence ":5". The weekday byte is not drawn.
TEST(Clock, DrawnFromMemoryAtColumn50AndCursorPutBack) {
  FreshProcess();
  State.Network.ClockImage = {0x09, 0x08, 0x07, 0x00, 0x31, 0x12, 0xA5, 0x00};
  SetCursor(3, 4);
  DrawClock();
  EXPECT_EQ(ScreenCells(50, 0, 17), "31.12.:5 07:08:09");
  EXPECT_EQ(ConsoleCursorColumn(), 3);
  EXPECT_EQ(ConsoleCursorRow(), 4);
}

}  // namespace
