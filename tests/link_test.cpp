// The byte link against the virtual FT232: how a reply is received (when the
// queue counts as ready, what is consumed, where RTS is left) and how a Frame
// is sent (length byte, checksum, one write, the bounded CTS wait).
#include <gtest/gtest.h>

#include "hubsim/virtual_ft232.h"
#include "link/link.h"
#include "state.h"
#include "support/session.h"

using namespace testing_support;

namespace {

constexpr uint64_t Settle = 0xFFFFFF;  // ns, the build's SettleCount

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProcess();
    ASSERT_EQ(OpenLink(), LinkOpenResult::Opened);
    vft::TraceClear();
  }
  void TearDown() override { CloseLink(); }
};

struct ReceiveCase {
  const char* name;
  // How the reply reaches the queue.
  enum Kind { QueuedWhole, Sent, SentInTwo } kind;
  std::string bytes;
  uint64_t notBefore;   // Sent: earliest arrival of the first byte
  size_t splitAt;       // SentInTwo: bytes of the first piece
  uint64_t gap;         // SentInTwo: line idle between the pieces
  int32_t result;
  uint32_t receiveCount;  // after the call (payload length on success)
  uint32_t queries;       // status queries made
  uint32_t leftInQueue;   // bytes still queued or on their way
  bool rtsCleared;        // RTS after the call
};

std::string LongReply(size_t total) { return std::string(total, '\x07'); }

const ReceiveCase receiveCases[] = {
    {"WholeBeforeFirstQuery", ReceiveCase::QueuedWhole, Frame(Bytes({0x02, 0x11, 0x21})), 0, 0, 0, 0, 3, 2, 0,
     false},
    {"StillArrivingIsReadWhenCountHolds", ReceiveCase::SentInTwo, Frame(Bytes({0x01, 1, 2, 3, 4, 5, 6, 7, 8})),
     0, 4, Settle + Settle / 5, 0, 9, 3, 0, false},
    {"PauseLongerThanSettleCutsTheReply", ReceiveCase::SentInTwo, Frame(Bytes({0x01, 1, 2, 3, 4, 5, 6, 7, 8})),
     0, 4, Settle * 2, -1, 2, 2, 7, false},
    {"EmptyPayloadIsAccepted", ReceiveCase::QueuedWhole, Bytes({0x00, 0x00}), 0, 0, 0, 0, 0, 2, 0, false},
    {"CountOfOneFailsTheLengthTest", ReceiveCase::QueuedWhole, Bytes({0x05}), 0, 0, 0, -1, 0xFFFFFFFF, 2, 0,
     false},
    {"TwoFramesTogetherAreBothConsumed", ReceiveCase::QueuedWhole,
     Frame(Bytes({0x02})) + Frame(Bytes({0x01, 0x05})), 0, 0, 0, -1, 5, 2, 0, false},
    {"FirstHoldingStillAtThirtiethQueryIsNotRead", ReceiveCase::Sent, Frame(Bytes({0x02, 0x11, 0x21})),
     Settle * 28 + Settle / 2, 0, 0, -1, 5, 30, 5, true},
    {"ChecksumOf256WrapsToZero", ReceiveCase::QueuedWhole, Bytes({0x02, 0x80, 0x80, 0x00}), 0, 0, 0, 0, 2, 2, 0,
     false},
    {"WrongChecksumIsConsumed", ReceiveCase::QueuedWhole, Bytes({0x02, 0x80, 0x80, 0x01}), 0, 0, 0, -1, 2, 2, 0,
     false},
    {"NoReplyTimesOutWithRtsDropped", ReceiveCase::Sent, "", 0, 0, 0, -1, 0, 30, 0, true},
    {"MoreThanTheBufferIsDrainedAndRefused", ReceiveCase::QueuedWhole, LongReply(90), 0, 0, 0, -1, 90, 2, 0,
     false},
};

class ReceiveFrameCases : public LinkTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveFrameCases, ReadsOnlyAStableWholeFrame) {
  const ReceiveCase& c = GetParam();
  switch (c.kind) {
    case ReceiveCase::QueuedWhole:
      vft::PeerInject(U(c.bytes), uint32_t(c.bytes.size()));
      break;
    case ReceiveCase::Sent:
      vft::PeerSend(U(c.bytes), uint32_t(c.bytes.size()), c.notBefore);
      break;
    case ReceiveCase::SentInTwo:
      vft::PeerSend(U(c.bytes), uint32_t(c.splitAt));
      vft::PeerSend(U(c.bytes) + c.splitAt, uint32_t(c.bytes.size() - c.splitAt), 0, c.gap);
      break;
  }
  uint32_t settlesBefore = vft::SettleDelays();
  EXPECT_EQ(ReceiveFrame(), c.result);
  EXPECT_EQ(State.Link.ReceiveCount, c.receiveCount);
  EXPECT_EQ(State.Link.PollCounter, c.queries);
  EXPECT_EQ(vft::SettleDelays() - settlesBefore, c.queries);
  EXPECT_EQ(vft::ReceiveQueueCount() + vft::PendingToSend(), c.leftInQueue);
  EXPECT_EQ(vft::RtsCleared(), c.rtsCleared);
  if (c.result == 0) {
    EXPECT_EQ(std::string(reinterpret_cast<char*>(State.Link.FrameBuffer.data()), c.bytes.size()), c.bytes);
  }
  // The queue is read while RTS is still dropped, and raised only after it:
  // raised first, the hub could start its next frame into the read.
  const std::vector<bool>& reads = vft::RtsClearedAtReads();
  EXPECT_EQ(reads.empty(), c.queries == 30 || c.bytes.empty());
  for (size_t i = 0; i < reads.size(); ++i) EXPECT_TRUE(reads[i]) << "read " << i << " with RTS raised";
}

INSTANTIATE_TEST_SUITE_P(Link, ReceiveFrameCases, ::testing::ValuesIn(receiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, BytesLeftByATimeoutJoinTheNextReception) {
  std::string reply = Frame(Bytes({0x02, 0x11, 0x21}));
  vft::PeerSend(U(reply), uint32_t(reply.size()), Settle * 28 + Settle / 2);
  EXPECT_EQ(ReceiveFrame(), -1);
  std::string next = Frame(Bytes({0x01}));
  vft::PeerInject(U(next), uint32_t(next.size()));
  EXPECT_EQ(ReceiveFrame(), -1);  // both read as one reception
  EXPECT_EQ(vft::ReceiveQueueCount(), 0u);
}

TEST_F(LinkTest, SendFrameWritesLengthPayloadAndChecksumInOneWrite) {
  State.Link.FrameBuffer[1] = 0x11;
  State.Link.FrameBuffer[2] = 0xF0;
  State.Link.FrameBuffer[3] = 0x20;
  ASSERT_TRUE(SendFrame(3));
  ASSERT_EQ(vft::Writes().size(), 1u);
  EXPECT_EQ(vft::Writes()[0], (std::vector<uint8_t>{0x03, 0x11, 0xF0, 0x20, 0x21}));
  EXPECT_EQ(Events(), std::vector<std::string>{"tx 03 11 f0 20 21"});
}

TEST_F(LinkTest, SendFrameWaitsForCts) {
  vft::SetCtsLowUntil(vft::Now() + 500000000ull);
  State.Link.FrameBuffer[1] = 0x11;
  State.Link.FrameBuffer[2] = 0x14;
  ASSERT_TRUE(SendFrame(2));
  EXPECT_GE(vft::Now(), 500000000ull);
  EXPECT_EQ(Events(), (std::vector<std::string>{"cts 0", "cts 1", "tx 02 11 14 25"}));
  EXPECT_FALSE(vft::RtsCleared()) << "SendFrame never touches RTS";
}

TEST_F(LinkTest, SendFrameGivesUpWhenCtsNeverComes) {
  vft::SetCts(false);
  uint64_t start = vft::Now();
  State.Link.FrameBuffer[1] = 0x11;
  State.Link.FrameBuffer[2] = 0x14;
  EXPECT_FALSE(SendFrame(2));
  EXPECT_TRUE(vft::Writes().empty());
  EXPECT_GE(vft::Now() - start, CtsWaitLimitNs);
  EXPECT_LT(vft::Now() - start, CtsWaitLimitNs + 1000000ull);
}

// Inside a sequence the hub waits for the frame, so it goes out however long
// CTS takes; past the bound of a first frame the wait is noted in the trace,
// and said once to the user (as it is taken back once CTS rises). The frame
// goes out at once when CTS rises: the wait sleeps to the rise, not a whole
// slice past it.
std::vector<bool> ctsNotices;
void NoteCtsHeld(bool held) { ctsNotices.push_back(held); }

TEST_F(LinkTest, FollowingFrameWaitsForCtsPastTheBound) {
  ctsNotices.clear();
  SetCtsHeldNotice(NoteCtsHeld);
  const uint64_t rises = vft::Now() + 3 * CtsWaitLimitNs + 12345;
  vft::SetCtsLowUntil(rises);
  State.Link.FrameBuffer[1] = 0x11;
  State.Link.FrameBuffer[2] = 0x14;
  SendFollowingFrame(2);
  SetCtsHeldNotice(nullptr);
  EXPECT_GE(vft::Now(), rises);
  EXPECT_LT(vft::Now(), rises + 1000000ull) << "within one latency period of the rise";
  EXPECT_EQ(Events(), (std::vector<std::string>{"cts 0",
                                                "note cts low past the bound inside a sequence: waiting for the next frame",
                                                "cts 1", "tx 02 11 14 25"}));
  EXPECT_EQ(ctsNotices, (std::vector<bool>{true, false}));
}

// Held low for less than the bound: nothing is said.
TEST_F(LinkTest, FollowingFrameSaysNothingWithinTheBound) {
  ctsNotices.clear();
  SetCtsHeldNotice(NoteCtsHeld);
  vft::SetCtsLowUntil(vft::Now() + CtsWaitLimitNs - 1000000ull);
  State.Link.FrameBuffer[1] = 0x11;
  State.Link.FrameBuffer[2] = 0x14;
  SendFollowingFrame(2);
  SetCtsHeldNotice(nullptr);
  EXPECT_EQ(Events(), (std::vector<std::string>{"cts 0", "cts 1", "tx 02 11 14 25"}));
  EXPECT_TRUE(ctsNotices.empty());
}

// Once the converter is gone every call fails at once: each way of using the
// link ends the program at its first failing call instead of waiting on CTS
// or on a queue that will never fill.
struct LostCase {
  const char* name;
  bool ctsLow;
  void (*use)();
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

void SendTwo() {
  State.Link.FrameBuffer[1] = 0x11;
  State.Link.FrameBuffer[2] = 0x14;
  SendFrame(2);
}
void SendFollowingTwo() {
  State.Link.FrameBuffer[1] = 0x11;
  State.Link.FrameBuffer[2] = 0x14;
  SendFollowingFrame(2);
}
void Receive() { ReceiveFrame(); }

const LostCase lostCases[] = {
    {"BoundedCtsWait", true, SendTwo},
    {"UnboundedCtsWait", true, SendFollowingTwo},
    {"Write", false, SendTwo},
    {"Receive", false, Receive},
};

class LostLink : public LinkTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostLink, EndsAtTheFirstFailingCall) {
  const LostCase& c = GetParam();
  if (c.ctsLow) vft::SetCts(false);
  // In a wait for CTS: a few of the driver's waits in.
  vft::UnplugAtCall(c.ctsLow ? 5 : 1);
  const uint64_t start = vft::Now();
  EXPECT_TRUE(RunWithInput("", c.use)) << "the program ended";
  EXPECT_EQ(LastExitStatus(), 0);
  EXPECT_TRUE(LinkWasLost());
  EXPECT_FALSE(vft::IsOpen());
  EXPECT_LE(vft::CallsAfterUnplug(), 2u) << "the failing call and the close";
  EXPECT_LT(vft::Now() - start, CtsWaitLimitNs / 2);
  EXPECT_TRUE(vft::Writes().empty());
}

INSTANTIATE_TEST_SUITE_P(Link, LostLink, ::testing::ValuesIn(lostCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinkOpen, SetsUpTheConverterAndRaisesRts) {
  FreshProcess();
  ASSERT_EQ(OpenLink(), LinkOpenResult::Opened);
  EXPECT_EQ(vft::PurgeCount(), 1u);
  EXPECT_FALSE(vft::RtsCleared());
  CloseLink();
  EXPECT_FALSE(vft::IsOpen());
}

TEST(LinkOpen, ReportsAMissingConverterAndAFailedBaudRate) {
  FreshProcess();
  vft::SetAttached(false);
  EXPECT_EQ(OpenLink(), LinkOpenResult::NotFound);
  FreshProcess();
  vft::SetBaudRateFails(true);
  EXPECT_EQ(OpenLink(), LinkOpenResult::BaudRateFailed);
  EXPECT_TRUE(vft::IsOpen()) << "the caller closes the device";
  CloseLink();
}

}  // namespace
