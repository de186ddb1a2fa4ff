// --set-clock on the virtual hub: the frames it sends, the clock before and
// after, and the exit status when the hub answers, reports another time, or
// does not answer the read-back.
#include "readback_fixture.h"
#include "support/scripted_peer.h"

using namespace testing_support;

namespace {

// A Sunday in spring, just after the change to summer time.
const LocalTime SetTime{2027, 3, 0, 28, 3, 30, 5};
const std::string SetTimeBcd = Bytes({0x05, 0x30, 0x03, 0x00, 0x28, 0x03, 0x27});

class SetClock : public ReadbackTest {
 public:
  void SetUp() override {
    ReadbackTest::SetUp();
    SetLocalTimeForTest(&SetTime);
  }
};

TEST_F(SetClock, SetsTheHubAndReadsItBack) {
  OptionRun run = Run(ReadbackMode::SetClock);
  EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
  std::vector<std::string> sent;
  for (const std::string& p : SentPayloads()) sent.push_back(Pairs(p));
  // ReadClock, SetClock and the ClockImage (its eighth byte as last read),
  // then the read-back and the read that tells whether it came.
  const std::string eighth = Pairs(std::string(1, char(hub.Clock()[7])));
  EXPECT_EQ(sent, (std::vector<std::string>{"11 12", "11 13", Pairs(SetTimeBcd) + " " + eighth, "11 12", "11 12"}));
  EXPECT_NE(run.Out.find("PC time:          2027-03-28 03:30:05\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("hub clock after:  2027-03-28 03:30:05 (0 s from the PC)\n"), std::string::npos);
  EXPECT_EQ(run.Out.rfind("hub clock before: 20", 0), 0u);
}

TEST_F(SetClock, ASilentReadBackEndsWithOneAndASilentHubWithTwo) {
  // The first read answers; the two after the setting do not.
  hub.InjectFault(hubsim::Fault::None);
  hub.InjectFault(hubsim::Fault::Drop, 2);
  OptionRun run = Run(ReadbackMode::SetClock);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("hub clock after:  no reply\n"), std::string::npos) << run.Out;

  // Silent throughout: it kept the option from running.
  hub.InjectFault(hubsim::Fault::Drop, 3);
  run = Run(ReadbackMode::SetClock);
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Out.find("hub clock before: no reply\n"), std::string::npos) << run.Out;
  EXPECT_EQ(run.Err, "netsetup: the hub does not answer (no clock)\n");
}

TEST_F(SetClock, AHubThatReportsAnotherTimeEndsWithOne) {
  ScriptedPeer peer;
  peer.Answer(Bytes({0x11, 0x12}), Frame(Bytes({0x01, 0x00, 0x00, 0x12, 0x03, 0x01, 0x01, 0x20, 0x00})));
  OptionRun run = Run(ReadbackMode::SetClock);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("hub clock after:  2020-01-01 12:00:00 ("), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("not the time it was set to"), std::string::npos);
  // A clock that is no time at all is told as such.
  peer.Answer(Bytes({0x11, 0x12}), Frame(Bytes({0x01, 0x99, 0x00, 0x12, 0x03, 0x01, 0x01, 0x20, 0x00})));
  run = Run(ReadbackMode::SetClock);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Out.find("hub clock after:  not a clock: 99 00 12 03 01 01 20 00"), std::string::npos) << run.Out;
}

TEST_F(SetClock, NoConverterEndsWithTwo) {
  vft::SetAttached(false);
  OptionRun run = Run(ReadbackMode::SetClock);
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "netsetup: USBSerialConverter not found\n");
}

}  // namespace
