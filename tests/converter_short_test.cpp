// netsetup-short's link (a settle delay of 2.10 ms) on the virtual FT232:
// with the latency timer at 1 ms, as OpenLink sets it, every reply length is
// received whole; left at the chip's 16 ms, a reply longer than one packet
// never is, and a shorter one only when the timer does not run out under it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter_fixture.h"

using namespace converter_testing;

namespace {

TEST(ShortReplyLengths, EveryLengthIsReceivedWholeAtTheLinksOneMillisecond) {
  Sweep sweep = SweepReplyLengths(AsOpenLinkSetsIt);
  EXPECT_EQ(sweep.failures, "");
  EXPECT_EQ(sweep.mostQueries, 3u) << "the count holds still from the second query on";
}

TEST(ShortReplyLengths, AtSixteenMillisecondsNoReplyLongerThanAPacketIsReceived) {
  for (uint32_t total = vft::PacketDataBytes + 1; total <= LongestFrame; ++total) {
    for (uint32_t phase = 0; phase < Phases; ++phase) {
      OpenWithLatency(16);
      Reception r = ReceiveWithTimerAt(ReplyOfLength(total), 16 * Millisecond * phase / Phases);
      CloseLink();
      EXPECT_EQ(r.result, -1) << total << " bytes at phase " << phase << "/8";
    }
  }
}

struct SixteenCase {
  const char* name;
  uint32_t total;
  uint64_t sinceLastPacket;
  int32_t result;
  std::vector<uint32_t> counts;  // what each status query saw
};

const SixteenCase sixteenCases[] = {
    // Nothing by the first query at 2.10 ms; the first packet goes full at
    // 2.48 ms, and the rest waits 16 ms for the timer while the count holds
    // at 62 across one settle delay.
    {"LongestFrameIsReadAsItsFirstPacket", 81, 0, -1, {0, 62, 62}},
    {"OneByteOverAPacketIsReadAsItsFirstPacket", 63, 0, -1, {0, 62, 62}},
    // The timer runs out 2 ms into the reply and hands over its first 50
    // bytes; the other 31 never fill a packet.
    {"TimerRunningOutUnderALongReplyCutsItSooner", 81, 14 * Millisecond, -1, {50, 50}},
    // A reply inside one packet waits for the timer and then holds still.
    {"OnePacketWaitsForTheTimer", 20, 0, 0, {0, 0, 0, 0, 0, 0, 0, 20, 20}},
    {"OnePacketCutByTheTimerFails", 20, 15600 * Microsecond, -1, {10, 10}},
};

class AtSixteen : public ::testing::TestWithParam<SixteenCase> {};

TEST_P(AtSixteen, CountHoldsStillWhereTheTimerLeavesIt) {
  const SixteenCase& c = GetParam();
  OpenWithLatency(16);
  Reception r = ReceiveWithTimerAt(ReplyOfLength(c.total), c.sinceLastPacket);
  EXPECT_EQ(r.result, c.result);
  EXPECT_EQ(r.counts, c.counts);
  EXPECT_EQ(r.whole, c.result == 0);
  CloseLink();
}

INSTANTIATE_TEST_SUITE_P(ShortReplyLengths, AtSixteen, ::testing::ValuesIn(sixteenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShortReplyLengths, AtSixteenMillisecondsTheRestOfALongReplySpoilsTheNextOne) {
  OpenWithLatency(16);
  Reception first = ReceiveWithTimerAt(ReplyOfLength(LongestFrame), 0);
  ASSERT_EQ(first.counts, (std::vector<uint32_t>{0, 62, 62}));
  // Its last 19 bytes come in at the next timer, in front of the next reply.
  Reception next = ReceiveWithTimerAt(ReplyOfLength(5), 0);
  EXPECT_EQ(next.result, -1);
  EXPECT_EQ(next.counts.front(), 19u);
  CloseLink();
}

}  // namespace
